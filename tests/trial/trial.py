"""The whole system tried end to end as a user would: see README.md here.

Usage: run-trial BUILD_FOLDER [--output FOLDER]

BUILD_FOLDER is a finished build (with apps/ and packaging/); FOLDER gets a
screenshot of each step and the programs' logs.
Exits 0 when every step passed, 1 when one failed, 2 on bad usage.
"""

from __future__ import annotations

import argparse
import os
import shutil
import signal
import sys
import time
import traceback
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))

from isolation import run_isolated  # noqa: E402
from world import World, WorldError, process_table  # noqa: E402


class Stopped(Exception):
    """The trial was asked to stop."""


def _stop(signum: int, _frame: object) -> None:
    raise Stopped(f"stopped by signal {signum}")


def _prepare_output(folder: Path | None) -> None:
    if folder is None:
        return
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.glob("*.png"):
        old.unlink()
    shutil.rmtree(folder / "logs", ignore_errors=True)


def _keep_logs(world: World, trial, folder: Path | None) -> None:
    """Copies what the programs said, for a person to read."""
    if folder is None or world.root is None:
        return
    target = folder / "logs"
    target.mkdir(exist_ok=True)
    sources = list(world.logs.glob("*.log"))
    if world.sshd is not None and world.sshd.directory is not None:
        sources.append(world.sshd.log)
    if trial is not None:
        sources += list((trial.server_data / "logs").glob("*.log"))
        sources += list((world.root / "browser").glob("visit.*/chromium.log"))
        sources += list((world.root / "browser").glob("visit.*/url"))
    for source in sources:
        if source.is_file():
            name = source.name if source.parent == world.logs else \
                f"{source.parent.name}-{source.name}"
            shutil.copyfile(source, target / name)
    print(f"logs: {target}", flush=True)


def run(build: Path, output: Path | None, isolated: bool) -> int:
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, _stop)
    source = Path(__file__).resolve().parents[2]
    world = World(isolated)
    trial = None
    failed = True
    try:
        try:
            world.start()
        except (WorldError, OSError) as error:
            print(f"trial: the private desktop would not start: {error}", file=sys.stderr)
            _keep_logs(world, None, output)
            return 1
        print(f"trial: home {world.home}, display {world.display}"
              f"{'' if isolated else ' (no private process namespace)'}", flush=True)
        os.environ.clear()
        os.environ.update(world.env)
        if output is not None:
            os.environ["QUENDRA_SCREENSHOTS"] = str(output)
        import ui  # noqa: E402 - pyatspi reads the environment when imported
        from steps import Trial  # noqa: E402

        camera = ui.Camera(output)
        trial = Trial(world, build, source, camera)
        try:
            trial.prepare()
            for number, (title, step) in enumerate(trial.steps(), 1):
                started = time.monotonic()
                print(f"step {number}: {title}", flush=True)
                step()
                print(f"step {number}: passed ({time.monotonic() - started:.1f} s)", flush=True)
            failed = False
        except ui.TrialFailure as failure:
            print(f"FAILED: {failure}", file=sys.stderr, flush=True)
        except Stopped:
            raise
        except Exception:  # a step that broke rather than failed
            traceback.print_exc()
        if failed:
            camera.shoot("failure")
            print("\n".join(["at the failure:", *world.describe()]), file=sys.stderr, flush=True)
        _keep_logs(world, trial, output)
    except Stopped as stop:
        print(f"trial: {stop}", file=sys.stderr, flush=True)
    finally:
        # Once stopping, nothing may cut the clean-up short.
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(signum, signal.SIG_IGN)
        left = world.stop()
    if left and not failed:
        print(f"FAILED: still running at the end: {left}", file=sys.stderr)
        failed = True
    remaining = [p for p in process_table()
                 if p.pid != os.getpid() and p.state != "Z"] if isolated else []
    if remaining:
        print(f"FAILED: processes outlived the trial: {remaining}", file=sys.stderr)
        failed = True
    print("trial: " + ("FAILED" if failed else "passed"), flush=True)
    return 1 if failed else 0


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(prog="run-trial", usage=__doc__)
    parser.add_argument("build", type=Path)
    parser.add_argument("--output", type=Path)
    arguments = parser.parse_args(argv)
    build = arguments.build.resolve()
    if not (build / "apps").is_dir():
        print(f"run-trial: {build} holds no apps/; build first", file=sys.stderr)
        return 2
    output = arguments.output.resolve() if arguments.output else None
    _prepare_output(output)
    return run_isolated(lambda isolated: run(build, output, isolated))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
