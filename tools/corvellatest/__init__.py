"""The harness shared by the virtual-LAN tests (tests/lan), the stress and
scale tests (tests/stress, tests/scale), the benchmarks (bench/*), the demo
and the tools that drive a copy of Corvella from outside.

  env        paths, the programs under test, checks before a run, the entry
             of a test module, waits on deadlines, scratch folders
  peercodec  the wire test peer's own codec (tools/peer/corvella-peer)
  lan        the virtual LAN (scripts/lan), the wire recorder, a driven
             window and the test case that holds them; the names of env,
             peercodec and display too, so a test imports this one alone
  display    an Xvfb of the LAN, with its one rule for display numbers
  cli        corvella-cli on the LAN
  wine       corvella.exe under wine on the LAN (scripts/winehost)
  scale      a LAN of many hosts: terminal copies and a few windows
  bridge     segments joined by a router host that runs mosquitto, with a
             test CA, and corvella-bridge on each segment
  measure    a process's memory, CPU and threads; bench builds and tables
  atspi_driver  a window driven over the accessibility bus, run inside a host

An entry script puts this folder's parent (tools/) on sys.path first:

    sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
    from corvellatest import lan
"""
