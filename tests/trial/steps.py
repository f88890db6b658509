"""The trial's steps: the five programs from installing to uninstalling,
through their real windows, as a user (with a screen reader) would use
them. Each step checks the contracts between the programs that it passes
through, by what the programs show and by the files, keys and processes
they leave."""

from __future__ import annotations

import json
import re
import socket
import subprocess
import uuid
from pathlib import Path

import ui
from ui import TrialFailure, expect, find, find_all, press
from userfiles import CLAUDE, CODEX, UserFiles
from world import World, wait_until

SERVER_APP = "Quendra Server.app"
CLIENT_APP = "Quendra Client.app"
UNINSTALLER_APP = "Uninstall Quendra.app"
KEY_SERVICE = "com.fernwick.quendra.client"
SERVICE_COUNT = 7
WORKSPACE_PORT = 58090
LABEL = "Trial Laptop"
AGENTS = ("ChatGPT Desktop / Codex", "Claude Desktop", "Claude Code", "Hermes", "Other MCP agent")
COPY_NOTICE = ("MCP JSON copied. Paste it into your agent's MCP server settings. The connection "
               "helper runs automatically when the agent needs it.")
CONFIGURED = {
    "ChatGPT Desktop / Codex": "Configured ChatGPT Desktop / Codex. Restart the app to load "
                               "Quendra. Existing settings were preserved and backed up.",
    "Claude Desktop": "Configured Claude Desktop. Quit and reopen Claude to load Quendra. "
                      "Existing settings were preserved and backed up.",
}
DONE = ("Uninstall complete.", "Local uninstall complete. Review the notes below.")
COPY_FOLDER = re.compile(r"Quendra-Uninstall-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}")
SANITIZER_REPORT = re.compile(r"ERROR: (Address|Leak|Thread)Sanitizer|runtime error:")
OPENER = re.compile(r"http://127\.0\.0\.1:(\d+)/_quendra_open/[0-9A-F]{64}")
# Starting seven services, or stopping them, in the sanitizer build on a
# busy machine.
SLOW = 240.0


class Trial:
    def __init__(self, world: World, build: Path, source: Path, camera: ui.Camera):
        self.world = world
        self.build = build
        self.source = source
        self.camera = camera
        self.user = UserFiles(world.home, world.root)
        self.memory = f"The heron {uuid.uuid4().hex[:8]} nests by the north pier"
        self.profile: dict = {}
        self.tools_shown = 0

    # --- places -------------------------------------------------------------------

    @property
    def home(self) -> Path:
        return self.world.home

    @property
    def applications(self) -> Path:
        return self.home / "Applications"

    @property
    def server_data(self) -> Path:
        return self.home / "Library/Application Support/Quendra"

    @property
    def client_data(self) -> Path:
        return self.home / "Library/Application Support/Quendra Client"

    @property
    def bridge(self) -> Path:
        return self.client_data / "bin/QuendraBridge"

    @property
    def download_folder(self) -> Path:
        return self.home / "Downloads/Trial Client"

    @property
    def entry_name(self) -> str:
        return "quendra_" + self.profile["id"][:8]

    # --- the steps ----------------------------------------------------------------

    def steps(self):
        """The steps in order, each with what it does."""
        return [
            ("install the apps and start the server", self.install_and_start_server),
            ("make a configured client download", self.download_client),
            ("connect the client and set up agents", self.connect_client),
            ("an agent stores and finds a memory", self.agent_session),
            ("open the Workspace from the client and the server", self.open_workspace),
            ("uninstall the client from its window", self.uninstall_client),
            ("uninstall the server, then the rest", self.uninstall_server),
            ("nothing left behind", self.nothing_left),
        ]

    def prepare(self) -> None:
        self.user.seed()
        # The server app's Workspace window has its port built in.
        with socket.socket() as probe:
            # As the Workspace's own server binds it: a connection of an
            # earlier run that is still closing does not count.
            probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                probe.bind(("127.0.0.1", WORKSPACE_PORT))
            except OSError:
                raise TrialFailure(f"port {WORKSPACE_PORT} is in use: the trial's server "
                                   "needs it for its Workspace") from None
        (self.world.root / "browser").mkdir(exist_ok=True)
        self._write_browser_settings()

    def _write_browser_settings(self) -> None:
        """The desktop's default browser (and folder viewer) is the trial's
        browser, by BROWSER and by the desktop's default handlers."""
        # xdg-open takes the first word of Exec as it stands, quotes and
        # all, so the entry names a link in a folder without spaces.
        browser = self.world.root / "bin/trial-browser"
        browser.parent.mkdir(mode=0o700)
        browser.symlink_to(self.source / "tests/trial/browser")
        entry = self.world.data_home / "applications/trial-browser.desktop"
        entry.parent.mkdir(mode=0o700, parents=True, exist_ok=True)
        entry.write_text("[Desktop Entry]\nType=Application\nName=Trial browser\n"
                         f"Exec={browser} %u\nNoDisplay=true\n"
                         "MimeType=x-scheme-handler/http;x-scheme-handler/https;inode/directory;\n")
        defaults = self.home / ".config/mimeapps.list"
        defaults.write_text("[Default Applications]\n"
                            "x-scheme-handler/http=trial-browser.desktop\n"
                            "x-scheme-handler/https=trial-browser.desktop\n"
                            "inode/directory=trial-browser.desktop\n")
        self.world.env["BROWSER"] = str(browser)
        self.world.env["QUENDRA_TRIAL_BROWSER"] = str(self.world.root / "browser")

    # 1 -------------------------------------------------------------------------------

    def install_and_start_server(self) -> None:
        installed = subprocess.run([self.source / "scripts/install.sh", self.build],
                                   env=self.world.env, capture_output=True, text=True)
        expect(installed.returncode == 0, f"the install command failed:\n{installed.stderr}")
        for name in (SERVER_APP, CLIENT_APP, UNINSTALLER_APP):
            expect((self.applications / name / "Contents/Info.plist").is_file(),
                   f"{name} is not in ~/Applications")

        started = self.world.spawn(
            [self.applications / SERVER_APP / "Contents/MacOS/QuendraServer"], "server-app")
        self.server = ui.application("Quendra Server", started.pid)
        self.dashboard = ui.window(self.server, "Quendra Server")
        press(find(self.dashboard, "Start Server", "push button", check=ui.enabled))
        running = ui.wait_for(
            lambda: len(find_all(self.dashboard, "Running", "label")) == SERVICE_COUNT
            and find_all(self.dashboard, "Stop Server", "push button", check=ui.enabled),
            SLOW, self.dashboard, 0.5)
        self.camera.shoot("server-running", "Quendra Server")
        expect(running, "the dashboard does not show the seven services Running: "
               f"{ui.names(self.dashboard)}")
        expect((self.server_data / "status.json").is_file(), "the server wrote no status.json")

    # 2 -------------------------------------------------------------------------------

    def download_client(self) -> None:
        press(find(self.dashboard, "Clients…", "push button"))
        clients = self.clients_window()
        ui.type_into(find(clients, "Client name", "text"), LABEL)
        ui.type_into(find(clients, "Server hostname or IP", "text"), "127.0.0.1")
        ui.type_into(find(clients, "SSH port", "text"), str(self.world.sshd.port))
        press(find(clients, "Download Configured Client…", "push button", check=ui.enabled))

        download = self.home / "Downloads/Quendra-Client-Trial.zip"
        download.parent.mkdir(mode=0o700, exist_ok=True)
        self.save_as(self.server, download)
        expect(wait_until(download.is_file, SLOW), "the download was not written")
        find(clients, LABEL, "label", timeout=SLOW)
        find(clients, "pending", "label")
        self.camera.shoot("client-download", "Quendra Clients")

        unzipped = subprocess.run(["unzip", "-q", download, "-d", self.download_folder],
                                  capture_output=True, text=True)
        expect(unzipped.returncode == 0, f"unzip failed: {unzipped.stderr}")
        connection = self.download_folder / "Connection.quendraclient"
        unpacked = sorted(path.name for path in self.download_folder.iterdir())
        expect((self.download_folder / CLIENT_APP / "Contents/MacOS/QuendraClient").is_file()
               and connection.is_file(), "the download does not hold the client app and "
               f"Connection.quendraclient: {unpacked}")
        self.profile = json.loads(connection.read_text())
        expect(self.profile.get("label") == LABEL
               and self.profile.get("port") == self.world.sshd.port
               and self.profile.get("hostKey") == self.world.sshd.host_key,
               f"the connection file does not name this server: {self.profile.get('label')!r}, "
               f"port {self.profile.get('port')}")
        expect(f"quendra-client:{self.profile['id']}" in self.authorized_keys(),
               "the download's one-time key is not in authorized_keys")

    def clients_window(self):
        return ui.window(self.server, "Quendra Clients")

    def expect_listed(self, state: str) -> None:
        """The server's clients window, refreshed, shows the client's row in
        `state`."""
        clients = self.clients_window()
        press(find(clients, "Refresh", "push button", check=ui.enabled))
        find(clients, LABEL, "label")
        find(clients, state, "label")

    def save_as(self, app, path: Path) -> None:
        """Fills in a save dialog of `app` with a whole path and saves."""
        dialog = find(app, role="dialog", check=ui.showing)
        ui.type_into(find(dialog, "File name:", "text"), str(path))
        press(find(dialog, "Save", "push button", check=ui.enabled))

    # 3 -------------------------------------------------------------------------------

    def connect_client(self) -> None:
        started = self.world.spawn(
            [self.download_folder / CLIENT_APP / "Contents/MacOS/QuendraClient"], "client-app")
        self.client_pid = started.pid
        self.client = ui.application("Quendra Client", started.pid)
        window = ui.window(self.client, "Quendra Client")
        endpoint = f"{self.profile['user']}@127.0.0.1:{self.world.sshd.port}"
        find(window, f"Ready to connect to {endpoint}.", "label")
        find(window, LABEL, "combo box")
        press(find(window, "Connect & Verify", "push button", check=ui.enabled))
        shown = find(window, role="label", timeout=SLOW,
                     check=lambda node: node.name.startswith("Connected securely."))
        counted = re.fullmatch(r"Connected securely\. Quendra offers (\d+) MCP tools\. "
                               r"Choose your agent below\.", shown.name)
        expect(counted and int(counted.group(1)) > 0, f"unexpected message {shown.name!r}")
        self.tools_shown = int(counted.group(1))
        expect(json.loads((self.client_data / f"profiles/{self.profile['id']}.json").read_text())
               .get("enrolled") is True, "the stored profile is not enrolled")
        expect(f"identity.{self.profile['id']}" in self.world.secret_accounts(KEY_SERVICE),
               "the identity key is not in the Secret Service")
        self.camera.shoot("client-connected", "Quendra Client")

        self.expect_listed("active")

        agent = find(window, role="combo box", check=lambda a: a.name in AGENTS)
        for name in ("ChatGPT Desktop / Codex", "Claude Desktop"):
            ui.choose(agent, name)
            press(find(window, "Configure Selected Agent", "push button", check=ui.enabled))
            find(window, CONFIGURED[name], "label", timeout=SLOW)
        for relative in (CODEX, CLAUDE):
            expect(any(backup.read_bytes() == self.user.original[relative]
                       for backup in self.user.backups(relative)),
                   f"{relative} was changed without a backup of the user's file")
        expected = {"command": str(self.bridge), "args": ["--profile", self.profile["id"]]}
        codex = self.user.codex_entry(self.entry_name)
        expect(codex and {k: codex.get(k) for k in expected} == expected,
               f"the Codex entry is {codex}")
        expect(self.user.claude_entry(self.entry_name) == expected,
               f"the Claude Desktop entry is {self.user.claude_entry(self.entry_name)}")

        ui.choose(agent, "Other MCP agent")
        press(find(window, "Copy MCP Configuration", "push button", check=ui.enabled))
        find(window, COPY_NOTICE, "label", timeout=SLOW)
        pasted = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=self.world.env,
                                capture_output=True, text=True, timeout=120)
        expect(json.loads(pasted.stdout or "null") == {"mcpServers": {self.entry_name: expected}},
               f"the clipboard holds {pasted.stdout!r}")
        self.camera.shoot("agents-configured", "Quendra Client")

    # 4 -------------------------------------------------------------------------------

    def agent_session(self) -> None:
        codex = self.user.codex_entry(self.entry_name)
        claude = self.user.claude_entry(self.entry_name)
        stored = self.mcp([codex["command"], *codex["args"]], "--store", self.memory,
                          "--tag", "trial")
        expect(len(stored["tools"]) == self.tools_shown,
               f"the client showed {self.tools_shown} tools, the agent sees {stored['tools']}")
        expect(stored.get("stored", "").startswith("Stored memory"), f"store gave {stored}")
        found = self.mcp([claude["command"], *claude["args"]], "--find", "heron north pier")
        expect(any(self.memory in text for text in found.get("found", [])),
               f"the memory was not found again: {found}")

    def mcp(self, command: list[str], *arguments: str) -> dict:
        ran = subprocess.run(["/usr/bin/python3", self.source / "tests/trial/mcp_client.py",
                              *arguments, "--", *command], env=self.world.env,
                             capture_output=True, text=True, timeout=SLOW)
        expect(ran.returncode == 0, f"the agent's MCP session failed: {ran.stderr}")
        return json.loads(ran.stdout)

    # 5 -------------------------------------------------------------------------------

    def open_workspace(self) -> None:
        menu = ui.tray_menu(self.client_pid)
        items = [item.name for item in menu if item is not None]
        expect(items == ["Open Quendra", "Quit"], f"the client's status menu holds {items}")
        self.camera.shoot("client-status-menu")
        press(next(item for item in menu if item is not None and item.name == "Open Quendra"))
        visit = self.browser_visit(lambda url: url.startswith("http://"))
        url = (visit / "url").read_text().strip()
        expect(OPENER.fullmatch(url), f"the browser was sent to {url!r}")
        page = (visit / "page.html").read_text(errors="replace")
        expect("<title>Skyloom · Quendra</title>" in page and self.memory in page,
               f"the browser did not show /graph with the memory:\n{page[:2000]}")
        self.camera.keep("browser-graph", visit / "page.png")

        press(find(self.dashboard, "Open Workspace", "push button", check=ui.enabled))
        # The window is a program of the server app's own, on the bus apart.
        server_pid = self.server.get_process_id()
        program = expect(wait_until(lambda: ui.child_running(server_pid, "QuendraWorkspace"),
                                    SLOW, 0.2), "the Workspace window's program did not start")
        workspace = ui.window(ui.application("Quendra Server", program), "Quendra Workspace")
        page_view = find(workspace, "Workspace page")
        expect(ui.wait_for(lambda: ui.holds_text(page_view, self.memory), SLOW, page_view, 1),
               "the Workspace window does not show the memory")
        self.camera.shoot("server-workspace", "Quendra Workspace")

    def browser_visit(self, wanted) -> Path:
        folder = self.world.root / "browser"

        def done():
            for visit in sorted(folder.glob("visit.*"), key=lambda p: p.stat().st_mtime):
                if (visit / "done").exists() and wanted((visit / "url").read_text().strip()):
                    return visit
            return None
        return expect(wait_until(done, SLOW, 0.5), "the browser was not opened")

    # 6 -------------------------------------------------------------------------------

    def uninstall_client(self) -> None:
        # The client hid itself after opening the Workspace; opening the app
        # again brings its window back.
        self.world.spawn([self.download_folder / CLIENT_APP / "Contents/MacOS/QuendraClient"],
                         "client-app-again")
        window = ui.window(self.client, "Quendra Client")
        press(find(window, "Uninstall…", "push button", check=ui.showing))

        uninstaller = self.launched_uninstaller()
        copies = wait_until(self.uninstaller_copies, 30)
        expect(len(copies) == 1, f"the client made {copies} in the temporary folder")
        expect(ui.checked(find(uninstaller, "Quendra Client", "check box")),
               "the client is not ticked")
        expect(not ui.checked(find(uninstaller, "Quendra Server", "check box")),
               "the server is ticked")
        find(uninstaller, str(self.download_folder / CLIENT_APP), "label")
        ui.set_checked(find(uninstaller, "Keep saved connection profiles and Keychain keys",
                            "check box"), False)
        self.run_uninstall(uninstaller, "client-uninstalled")

        expect(wait_until(lambda: not self.running("QuendraClient"), 30),
               "the client app still runs")
        expect(not (self.download_folder / CLIENT_APP).exists(), "the client app is still there")
        expect(self.world.in_trash(self.download_folder / CLIENT_APP),
               "the client app is not in the Trash")
        expect(not self.client_data.exists(), "the client's store is still there")
        expect(not self.world.secret_accounts(KEY_SERVICE),
               f"keys left in the Secret Service: {self.world.secret_accounts(KEY_SERVICE)}")
        expect(self.user.codex_entry(self.entry_name) is None, "the Codex entry is still there")
        expect(self.user.claude_entry(self.entry_name) is None,
               "the Claude Desktop entry is still there")
        expect(f"quendra-client:{self.profile['id']}" not in self.authorized_keys(),
               "the revoked client's key is still in authorized_keys")
        problems = self.user.unchanged()
        expect(not problems, "\n".join(problems))

        self.expect_listed("revoked")
        self.camera.shoot("client-revoked", "Quendra Clients")
        self.close_uninstaller(uninstaller)

    def run_uninstall(self, uninstaller, shot: str) -> None:
        press(find(uninstaller, "Uninstall…", "push button", check=ui.enabled))
        press(find(uninstaller, "Uninstall", "push button", check=ui.showing))
        outcome = ui.wait_for(
            lambda: find_all(uninstaller, role="label", check=lambda a: a.name in DONE)
            or find_all(uninstaller, role="label",
                        check=lambda a: a.name.startswith("Uninstall needs attention")),
            SLOW, uninstaller, 0.5)
        self.camera.shoot(shot, "Uninstall Quendra")
        expect(outcome and outcome[0].name in DONE,
               f"the uninstall did not complete: {ui.names(uninstaller)}")
        expect(outcome[0].name == DONE[0], f"the uninstall left notes: {ui.names(uninstaller)}")

    def close_uninstaller(self, uninstaller) -> None:
        press(find(uninstaller, "Close", "push button", check=ui.enabled))
        expect(wait_until(lambda: not self.running("QuendraUninstaller"), 60),
               "the uninstaller did not quit")
        expect(not self.uninstaller_copies(), "the uninstaller left its temporary copy")

    def launched_uninstaller(self):
        """The uninstaller an app has just opened (from its temporary copy)."""
        [process] = expect(wait_until(lambda: self.running("QuendraUninstaller"), 60),
                           "no uninstaller was started")
        return ui.application("Uninstall Quendra", process.pid)

    def uninstaller_copies(self) -> list[Path]:
        return [entry for entry in self.world.tmp.iterdir() if COPY_FOLDER.fullmatch(entry.name)]

    # 7 -------------------------------------------------------------------------------

    def uninstall_server(self) -> None:
        server_app = self.applications / SERVER_APP
        press(find(self.dashboard, "Uninstall…", "push button"))
        uninstaller = self.launched_uninstaller()
        expect(ui.checked(find(uninstaller, "Quendra Server", "check box")),
               "the server is not ticked")
        expect(ui.checked(find(uninstaller, "Keep server data: memories, databases and settings",
                               "check box")), "the server data is not kept by default")
        find(uninstaller, str(server_app), "label")
        find(uninstaller, f"Server data: {self.server_data}", "label")
        self.run_uninstall(uninstaller, "server-uninstalled")

        expect(not self.running("QuendraServer"), "the server app still runs")
        expect(not self.server_processes(),
               f"server processes still run: {self.server_processes()}")
        expect("quendra-client:" not in self.authorized_keys(),
               "client keys are still in authorized_keys")
        expect(self.user.now(".ssh/authorized_keys")
               == self.user.original[".ssh/authorized_keys"],
               "the user's own authorized_keys lines changed")
        expect(not server_app.exists() and self.world.in_trash(server_app),
               "the server app is not in the Trash")
        expect((self.server_data / "config.json").is_file(), "the server data was not kept")
        records = self.access_records()
        expect(self.profile["id"] in records and all(
            record.get("id") == name and record.get("state") == "revoked"
            for name, record in records.items()),
            f"the client-access records are not all revoked under their own id: {records}")
        self.close_uninstaller(uninstaller)

        # The standalone uninstaller, as installed, without arguments: what
        # is left (the data folder, the installed client) is ticked.
        standalone = self.applications / UNINSTALLER_APP / "Contents/MacOS/QuendraUninstaller"
        started = self.world.spawn([standalone], "uninstaller-standalone")
        uninstaller = ui.application("Uninstall Quendra", started.pid)
        expect(ui.checked(find(uninstaller, "Quendra Server", "check box"))
               and ui.checked(find(uninstaller, "Quendra Client", "check box")),
               "the standalone uninstaller does not tick both components")
        find(uninstaller, str(self.applications / CLIENT_APP), "label")
        ui.set_checked(find(uninstaller, "Keep server data: memories, databases and settings",
                            "check box"), False)
        self.run_uninstall(uninstaller, "standalone-uninstalled")
        expect(not (self.applications / CLIENT_APP).exists()
               and self.world.in_trash(self.applications / CLIENT_APP),
               "the installed client app is not in the Trash")
        expect(not self.server_data.exists() and self.world.in_trash(self.server_data),
               "the server data is not in the Trash")
        self.close_uninstaller(uninstaller)
        expect(standalone.is_file(), "the standalone uninstaller removed itself")

    # 8 -------------------------------------------------------------------------------

    def nothing_left(self) -> None:
        left = wait_until(lambda: not self.world.leftovers(), 60, 0.5)
        expect(left, f"processes of the trial still run: {self.world.leftovers()}")
        problems = self.user.unchanged()
        expect(not problems, "\n".join(problems))
        stray = [path for path in self.world.tmp.rglob("*")
                 if path.name.lower().startswith("quendra-")
                 or (path.is_file() and not path.is_symlink()
                     and b"PRIVATE KEY" in path.read_bytes())]
        expect(not stray, f"left in the temporary folder: {stray}")
        reports = [log.name for log in self.world.logs.glob("*.log")
                   if SANITIZER_REPORT.search(log.read_text(errors="replace"))]
        expect(not reports, f"the sanitizers reported errors: see {reports}")

    # --- reading the state --------------------------------------------------------

    def access_records(self) -> dict[str, dict]:
        folder = self.server_data / "client-access/records"
        return {path.stem: json.loads(path.read_text()) for path in folder.glob("*.json")}

    def authorized_keys(self) -> str:
        return (self.home / ".ssh/authorized_keys").read_text()

    def running(self, program: str) -> list:
        return [process for process in self.world.trial_processes()
                if process.exe.endswith("/" + program)]

    def server_processes(self) -> list:
        """The server process and its services: they name the data folder
        after --data or in QUENDRA_STATE_DIR."""
        data = str(self.server_data)

        def serves(process) -> bool:
            arguments = process.cmdline
            return (any(a == "--data" and b == data for a, b in zip(arguments, arguments[1:]))
                    or f"QUENDRA_STATE_DIR={data}".encode() in process.environ.split(b"\0"))
        return [process for process in self.world.trial_processes() if serves(process)]
