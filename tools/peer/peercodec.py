"""Loads the test peer's own codec (tools/peer/corvella-peer, a script
without a .py name) as a module, for tests that build frames with it."""

import sys
import types
from pathlib import Path

PEER_TOOL = Path(__file__).resolve().parent / "corvella-peer"


def load_peer():
    """The peer's codec, written independently of the program's."""
    if "corvella_peer" in sys.modules:
        return sys.modules["corvella_peer"]
    module = types.ModuleType("corvella_peer")
    module.__file__ = str(PEER_TOOL)
    sys.modules["corvella_peer"] = module
    exec(compile(PEER_TOOL.read_text(), str(PEER_TOOL), "exec"), module.__dict__)
    return module
