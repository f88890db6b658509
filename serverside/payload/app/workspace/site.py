"""What each Workspace address answers, apart from HTTP: a method, a path and
a decoded form in, a page out."""

from __future__ import annotations

from dataclasses import dataclass

from app import VERSION
from app.memory_store import MAX_LIMIT, MemoryStore, StoreError
from app.workspace import HOST, LANDING_PATH, pages


@dataclass(frozen=True)
class Page:
    status: int
    html: str = ""
    headers: tuple[tuple[str, str], ...] = ()


class Site:
    def __init__(self, store: MemoryStore, port: int) -> None:
        self._store = store
        self._port = port

    def get(self, path: str) -> Page:
        if path == "/":
            return Page(303, headers=(("Location", LANDING_PATH),))
        try:
            if path == "/graph":
                return Page(200, pages.graph_page(self._store.recent(MAX_LIMIT)))
            if path == "/memories":
                return Page(200, pages.memories_page(self._store.recent(MAX_LIMIT)))
            if path == "/ask":
                return Page(200, pages.ask_page())
            if path == "/setup":
                return Page(200, pages.setup_page(self._facts(), _tools()))
        except StoreError as error:
            return _store_failed(error)
        return Page(404, pages.message_page("Not found", "There is no Workspace page at this address."))

    def post(self, path: str, form: dict[str, list[str]]) -> Page:
        if path != "/ask":
            if path in ("/", "/graph", "/memories", "/setup"):
                return Page(405, pages.message_page("Not allowed", "This page takes no form."), (("Allow", "GET"),))
            return self.get(path)
        query = form.get("q", [""])[0]
        try:
            return Page(200, pages.ask_page(query, self._store.search(query, MAX_LIMIT)))
        except ValueError as error:
            return Page(400, pages.ask_page(query, notice=str(error)))
        except StoreError as error:
            return _store_failed(error)

    def _facts(self) -> list[tuple[str, str]]:
        return [
            ("Version", VERSION),
            ("Data folder", str(self._store.data_directory)),
            ("Memory store", str(self._store.path)),
            ("Workspace", f"http://{HOST}:{self._port}"),
        ]


def _tools() -> list[tuple[str, str]]:
    # The MCP service's own list, so this page cannot drift from what agents get.
    from mcp_server import TOOLS

    return [(tool.name, tool.description) for tool in TOOLS.values()]


def _store_failed(error: StoreError) -> Page:
    return Page(500, pages.message_page("The memory store failed", str(error)))
