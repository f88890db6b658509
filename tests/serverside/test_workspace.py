"""The Workspace pages over the memory store, served on a port of the test's own."""

from __future__ import annotations

import http.client
import json
import os
import pwd
import socket
import subprocess
import sys
import threading
from urllib.parse import urlencode

import pytest
from app.memory_store import MemoryStore
from app.server.folders import open_log
from app.server.rotating_log import RotatingLog
from app.workspace.http_server import WorkspaceServer

HOSTILE = '<script>alert("x")</script> & more'
FORM = "application/x-www-form-urlencoded"


@pytest.fixture
def store(tmp_path):
    store = MemoryStore(tmp_path / "data")
    store.add("Deploys go out on Tuesdays", ["release"])
    store.add(HOSTILE, ["<b>bold</b>", "release"])
    return store


@pytest.fixture
def workspace(store):
    server = WorkspaceServer(0, store)
    thread = threading.Thread(target=server.serve_forever, args=(0.05,), daemon=True)
    thread.start()
    yield server
    server.shutdown()
    server.server_close()
    thread.join()


def request(workspace, method, path, body=b"", headers=None):
    connection = http.client.HTTPConnection("127.0.0.1", workspace.port, timeout=60)
    try:
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read().decode("utf-8")
    finally:
        connection.close()


def ask(workspace, query, **headers):
    body = urlencode({"q": query}).encode()
    return request(workspace, "POST", "/ask", body, {"Content-Type": FORM, **headers})


@pytest.mark.parametrize("path", ["/graph", "/memories"])
def test_pages_show_what_agents_stored_escaped(workspace, path):
    status, headers, page = request(workspace, "GET", path)
    assert status == 200
    assert headers["Content-Type"] == "text/html; charset=utf-8"
    assert headers["Cache-Control"] == "no-store"
    assert "default-src 'none'" in headers["Content-Security-Policy"]
    assert "Deploys go out on Tuesdays" in page
    assert "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; more" in page
    assert "<script>" not in page and "<b>bold" not in page


def test_setup_shows_the_facts_and_the_agent_tools(workspace, store):
    status, _, page = request(workspace, "GET", "/setup")
    assert status == 200
    assert str(store.data_directory) in page
    assert f"http://127.0.0.1:{workspace.port}" in page
    for tool in ("store_memory", "search_memories", "list_recent_memories"):
        assert tool in page


def test_ask_form_searches_the_memories(workspace):
    status, _, page = request(workspace, "GET", "/ask")
    assert status == 200 and '<form method="post" action="/ask">' in page

    # The gateway forwards a form without its Origin.
    status, _, page = ask(workspace, "tuesdays")
    assert status == 200
    assert "1 memory found" in page and "Deploys go out on Tuesdays" in page

    status, _, page = ask(workspace, '"><script>x</script>', Origin=f"http://127.0.0.1:{workspace.port}")
    assert status == 200
    assert 'value="&quot;&gt;&lt;script&gt;x&lt;/script&gt;"' in page
    assert "No memory matches" in page

    status, _, page = ask(workspace, "   ")
    assert status == 400 and "The search query is empty" in page


@pytest.mark.parametrize(
    "method, path, body, headers, expected",
    [
        ("GET", "/", b"", {}, 303),
        ("GET", "/nowhere", b"", {}, 404),
        ("POST", "/graph", b"q=x", {"Content-Type": FORM}, 405),
        ("GET", "/graph", b"", {"Host": "attacker.example:80"}, 403),
        ("POST", "/ask", b"q=x", {"Content-Type": FORM, "Origin": "http://attacker.example"}, 403),
        ("POST", "/ask", b"q=x", {"Content-Type": FORM, "Origin": "null"}, 403),
        ("POST", "/ask", b'{"q": "x"}', {"Content-Type": "application/json"}, 415),
        ("POST", "/ask", b"q=%FF", {"Content-Type": FORM}, 400),
        ("POST", "/ask", b"", {"Content-Type": FORM, "Content-Length": "1048577"}, 413),
    ],
    ids=["root", "unknown", "form to a page", "foreign host", "foreign origin", "null origin", "json", "not utf-8",
         "too large"],
)
def test_requests_that_are_refused(workspace, method, path, body, headers, expected):
    status, response_headers, _ = request(workspace, method, path, body, headers)
    assert status == expected
    if expected == 303:
        assert response_headers["Location"] == "/graph"


# Every page and form, run from a process of its own so that it can run as
# another account: (method, path, body, headers, the owner's status).
EVERY_REQUEST = [
    ("GET", "/graph", "", {}, 200),
    ("GET", "/memories", "", {}, 200),
    ("GET", "/ask", "", {}, 200),
    ("GET", "/setup", "", {}, 200),
    ("GET", "/", "", {}, 303),
    ("GET", "/nowhere", "", {}, 404),
    ("POST", "/ask", "q=tuesdays", {"Content-Type": FORM}, 200),
    ("POST", "/ask", "q=tuesdays", {"Content-Type": FORM, "Origin": "http://127.0.0.1"}, 403),
    ("POST", "/ask", "x" * 300_000, {"Content-Type": "application/json"}, 415),
    ("DELETE", "/memories", "", {}, 501),
]
CLIENT = """
import http.client, json, sys
port, requests = int(sys.argv[1]), json.loads(sys.stdin.read())
answers = []
for method, path, body, headers, _ in requests:
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        connection.request(method, path, body=body.encode(), headers=headers)
        response = connection.getresponse()
        answers.append([response.status, response.getheader("Connection"), response.read().decode()])
    finally:
        connection.close()
print(json.dumps(answers))
"""


def run_client(workspace, **account):
    result = subprocess.run([sys.executable, "-I", "-c", CLIENT, str(workspace.port)], input=json.dumps(EVERY_REQUEST),
                            capture_output=True, text=True, cwd="/", env={"PATH": "/usr/bin:/bin"}, timeout=300,
                            **account)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def stranger():
    """An account of this machine other than the one that runs the Workspace:
    a user id that no one has, taken for the test alone."""
    if os.geteuid() != 0:
        pytest.skip("only root can act as another account")
    uid = next(uid for uid in range(61000, 62000) if not known_user(uid))
    return {"user": uid, "group": uid, "extra_groups": []}


def known_user(uid):
    try:
        pwd.getpwuid(uid)
        return True
    except KeyError:
        return False


def refused(answers):
    return all(status == 403 and connection == "close" and "runs the server" in page and "Tuesdays" not in page
               for status, connection, page in answers)


def test_the_owner_gets_every_page_and_form(workspace):
    answers = run_client(workspace)
    assert [status for status, _, _ in answers] == [expected for *_, expected in EVERY_REQUEST]
    assert "Deploys go out on Tuesdays" in answers[0][2]


def test_another_account_is_refused_every_page_and_form(workspace):
    answers = run_client(workspace, **stranger())
    assert len(answers) == len(EVERY_REQUEST)
    assert refused(answers), answers
    # The owner is still served meanwhile.
    assert request(workspace, "GET", "/memories")[0] == 200


def refuse_every_connection(workspace, tmp_path):
    """Makes every connection a stranger's: no owner can be found for it."""
    (tmp_path / "tcp").write_text("")
    workspace.socket_tables = (str(tmp_path / "tcp"),)


def test_a_connection_whose_owner_cannot_be_found_is_refused(workspace, tmp_path):
    refuse_every_connection(workspace, tmp_path)
    status, headers, page = request(workspace, "GET", "/memories")
    assert refused([(status, headers.get("Connection"), page)]), page


def send_raw(workspace, data: bytes) -> None:
    """Sends `data` and waits until the Workspace has answered and closed."""
    with socket.create_connection(("127.0.0.1", workspace.port), timeout=60) as connection:
        try:
            connection.sendall(data)
            while connection.recv(65536):
                pass
        except ConnectionResetError:
            pass  # closed with part of an over-long request unread


@pytest.mark.parametrize(
    "data",
    [
        b"GET /graph?" + b"x" * 8000 + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        b"x" * 8000 + b"\r\n\r\n",
        b"GET /" + b"x" * 70000 + b" HTTP/1.1\r\n\r\n",
        b"GET /\x1b[2J\x07" + "\u00e9".encode() * 3000 + b" HTTP/1.1\r\n\r\n",
    ],
    ids=["long path", "not http", "request line too long", "control characters"],
)
def test_a_refused_stranger_costs_one_short_log_line(workspace, tmp_path, capsys, data):
    refuse_every_connection(workspace, tmp_path)
    capsys.readouterr()
    send_raw(workspace, data)
    logged = capsys.readouterr().err
    assert logged.count("\n") == 1 and logged.endswith("\n"), logged[:500]
    assert "another account" in logged
    # Nothing of the request reaches the log unescaped.
    assert len(logged.encode()) <= 200 and logged[:-1].isascii() and logged[:-1].isprintable(), logged


def test_the_log_stays_under_its_bound_with_the_newest_lines(workspace, tmp_path, monkeypatch):
    path = tmp_path / "logs" / "dashboard.log"
    path.parent.mkdir()
    path.write_text("an earlier run\n")
    log = RotatingLog(open_log(path), path, limit=2000, backups=2)
    monkeypatch.setattr(sys, "stderr", log)
    refuse_every_connection(workspace, tmp_path)
    try:
        for number in range(100):
            send_raw(workspace, f"GET /graph?{number}-{'x' * 8000} HTTP/1.1\r\n\r\n".encode())
        # What else writes to the log goes on doing so, into the newest file.
        print("Workspace: still here", file=sys.stderr)
    finally:
        log.close()
    sizes = {file.name: file.stat().st_size for file in path.parent.iterdir()}
    assert sorted(sizes) == ["dashboard.log", "dashboard.log.1", "dashboard.log.2"]
    assert max(sizes.values()) <= 2000
    newest = path.read_text()
    assert "GET /graph?99-" in newest and newest.endswith("Workspace: still here\n")


def test_a_log_removed_by_hand_is_replaced_at_its_bound(tmp_path):
    path = tmp_path / "dashboard.log"
    log = RotatingLog(open_log(path), path, limit=100, backups=2)
    try:
        log.write("x" * 90 + "\n")
        path.unlink()
        log.write("the newest line\n")
        assert os.fstat(log.fileno()).st_nlink == 1
    finally:
        log.close()
    assert sorted(file.name for file in tmp_path.iterdir()) == ["dashboard.log"]
    assert path.read_text() == "the newest line\n"
