// What the server's readiness path asks about (http/readiness.h): the default
// database (the first DBConfig member) answers a trivial query, and, when
// sessions are kept in Redis, Redis answers PING. Read from the current
// configuration when called (at each server start).
#pragma once

#include <vector>

#include "http/readiness.h"

namespace quorlin {

std::vector<TReadinessCheck> HostReadinessChecks();

}  // namespace quorlin
