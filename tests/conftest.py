"""Fixtures for the end-to-end server tests.

One server process serves every test that does not need a fresh process; tests that look at a
process's first answers, its console output or its port search start their own with `spawn`.
"""

import pytest

from server_helpers import PROTOCOLS, http_client, start_server


@pytest.fixture(scope="session")
def server():
    """The shared server process (NO_COLOR set), its banner already read."""
    process = start_server()
    yield process
    process.stop()


@pytest.fixture(scope="module")
def own_server():
    """A server process for one test module. Modules whose sessions stay behind (hooks,
    adapters) use it as their `server`, so the shared one's store holds what the others
    expect."""
    process = start_server()
    yield process
    process.stop()


@pytest.fixture(params=PROTOCOLS)
def protocol(request):
    return request.param


@pytest.fixture
def client(server, protocol):
    """A client of the shared server speaking one protocol only."""
    with http_client(server.base_url, protocol) as connection:
        yield connection


@pytest.fixture
def spawn():
    """Starts fresh server processes for one test and stops them afterwards."""
    started = []

    def start(port=None, color=False, **options):
        process = start_server(port, color=color, **options)
        started.append(process)
        return process

    yield start
    for process in started:
        process.stop()
