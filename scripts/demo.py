"""A short tour of what the kelto_sdk module offers."""

import kelto_sdk

print(f"kelto_sdk {kelto_sdk.get_version()}")
print(f"{len(kelto_sdk.list_presets())} presets: {', '.join(kelto_sdk.list_presets())}")
print(f"observers:  {', '.join(kelto_sdk.list_observers())}")
print(f"detectors:  {', '.join(kelto_sdk.list_detectors())}")
print(f"strategies: {', '.join(kelto_sdk.list_strategies())}")
print(kelto_sdk.create_harness("claude-code"))
