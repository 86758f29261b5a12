"""Peer for bench/server_bench.py: the health route as a Python user would write it
with FastAPI, served by uvicorn (`uvicorn fastapi_app:app`)."""

import time

from fastapi import FastAPI

app = FastAPI()

_started = time.monotonic()
_requests = 0


@app.get("/api/v1/health")
async def health():
    global _requests
    _requests += 1
    return {
        "requests": _requests,
        "status": "ok",
        "uptime_secs": int(time.monotonic() - _started),
    }
