"""A short tour of what the kelto_sdk module offers, until the dashboard server arrives."""

import time

import kelto_sdk

print(f"kelto_sdk {kelto_sdk.get_version()}")
print(f"{len(kelto_sdk.list_presets())} presets: {', '.join(kelto_sdk.list_presets())}")
print(f"observers:  {', '.join(kelto_sdk.list_observers())}")
print(f"detectors:  {', '.join(kelto_sdk.list_detectors())}")
print(f"strategies: {', '.join(kelto_sdk.list_strategies())}")
print()

for preset in ("solo", "claude-code", "crewai"):
    harness = kelto_sdk.create_harness(preset)
    start = time.perf_counter()
    result = harness.run("Refactor the payment module")
    elapsed = (time.perf_counter() - start) * 1e6
    print(f"{harness}.run(...) -> {result}  [{elapsed:.0f} us]")

result = kelto_sdk.quick_run("Summarise the logs", preset="langgraph", turns=1000)
print(f"quick_run(..., turns=1000) -> {result.to_dict()}")
