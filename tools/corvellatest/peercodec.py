"""The test peer's own codec (tools/peer/corvella-peer, a script without a
.py name, written independently of the program's), loaded as a module."""

import sys
import types

from .env import ROOT

PEER_TOOL = ROOT / "tools" / "peer" / "corvella-peer"


def load_peer():
    """The peer's codec module: septet_pack, septet_unpack, split_frame,
    encode, decode, in_private_namespace."""
    if "corvella_peer" in sys.modules:
        return sys.modules["corvella_peer"]
    module = types.ModuleType("corvella_peer")
    module.__file__ = str(PEER_TOOL)
    sys.modules["corvella_peer"] = module
    exec(compile(PEER_TOOL.read_text(), str(PEER_TOOL), "exec"), module.__dict__)
    return module


peer = load_peer()


def pack(text: str) -> bytes:
    """A frame text as its datagram."""
    return peer.septet_pack(peer.encode(text))


def fields(text: str) -> list:
    """A frame text's six fields, as text."""
    return [peer.decode(field) for field in peer.split_frame(peer.encode(text))]
