// The two texts the endpoint serves, as pure functions of Figures.
#pragma once

#include <string>

#include "api/figures.h"

namespace api {

// The Prometheus text exposition format (version 0.0.4).
std::string render_metrics(const Figures &f);
// The same figures as one JSON object.
std::string render_summary(const Figures &f);

}  // namespace api
