#pragma once

// Read-only audit views of one session, under /api/v1/sessions/{id}/audit.
// An unknown session is not an error: each view answers 200 with its own
// "not found" form.

#include <nlohmann/json.hpp>

#include "session/store.hpp"

namespace kelto::server::routes {

// "active" when the run applied at least one intervention, else "passive".
const char* harness_effectiveness(const session::SessionRecord& record) noexcept;

}  // namespace kelto::server::routes
