#pragma once
// The build's real operations, except that the release host connects to a local release
// site on the given port (the transport's test seam); everything else is what a user runs.
#include <cstdint>

#include "app/operations.h"
#include "updates/fetch.h"
#include "updates/transport.h"

namespace lumivane::testing {

inline Operations operations_with_local_site(std::uint16_t site_port) {
    Operations operations = default_operations();
    operations.fetch_latest = [site_port](const std::filesystem::path& cache, const Emit& emit,
                                          const std::optional<std::string>& minimum) {
        Transport transport(Transport::Seams{{}, WAIT_LIMIT, site_port});
        FetchOptions options;
        options.transport = &transport;
        options.minimum_version = minimum;
        return fetch_latest(cache, emit, options);
    };
    return operations;
}

}  // namespace lumivane::testing
