"""Ctrl-C during a long call: the call itself ends with the signal handler's exception."""

import contextlib
import signal
import threading

import numpy as np
import pytest

import tessimeter
from conftest import write_png

SIDE = 32768  # arrays without memory behind them, each a second or more to measure


class Stopped(Exception):
    pass


def stopped(*_):
    raise Stopped


@contextlib.contextmanager
def signal_soon():
    """SIGINT a twentieth of a second in, with a handler that raises Stopped."""
    previous = signal.signal(signal.SIGINT, stopped)
    timer = threading.Timer(0.05, signal.raise_signal, (signal.SIGINT,))
    try:
        timer.start()
        with pytest.raises(Stopped):
            yield
    finally:
        timer.join()
        signal.signal(signal.SIGINT, previous)


LONG_CALLS = [
    ("mask", lambda: tessimeter.measure(np.broadcast_to(np.uint8(1), (SIDE, SIDE)))),
    ("outline", lambda: tessimeter.measure(np.broadcast_to(True, (SIDE, SIDE)), edge=True)),
    ("grid positions", lambda: tessimeter.measure(
        np.broadcast_to(np.arange(SIDE) % 3 == 0, (SIDE, SIDE)), grids=1024)),
    ("labels", lambda: tessimeter.measure_labels(
        np.broadcast_to(np.int64(3), (SIDE, 2 * SIDE)), edge=True)),
    ("volume", lambda: tessimeter.measure_volume(
        np.broadcast_to(np.uint16(1), (256, 4096, 4096)), edge=True, grids=1)),
]


@pytest.mark.parametrize("what, call", LONG_CALLS, ids=[c[0] for c in LONG_CALLS])
def test_a_signal_ends_the_call_it_arrives_in(what, call):
    # Were the signal only seen after the call, its result would be stored first.
    result = None
    with signal_soon():
        result = call()
    assert result is None
    # The next call runs as usual.
    assert tessimeter.measure(np.eye(64, dtype=bool)).dimension == 1.0


def test_a_signal_ends_a_batch(tmp_path):
    picture = write_png(tmp_path / "big.png", np.full((4096, 4096), 255, np.uint8))
    result = None
    with signal_soon():
        result = tessimeter.measure_files([picture] * 400, jobs=2)
    assert result is None
