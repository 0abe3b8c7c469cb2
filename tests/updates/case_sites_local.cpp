// The table's sites in the test's own process, each on a port of its own.
#include "updates/local_site.h"
#include "updates/transport_cases.h"

namespace lumivane::testing {

CaseSitePorts case_site_ports() {
    static const LocalSite trusted(case_answer);
    static const LocalSite untrusted(case_answer, LUMIVANE_DEV_UNTRUSTED_CERT, LUMIVANE_DEV_UNTRUSTED_KEY);
    static const LocalSite wrong_host(case_answer, LUMIVANE_DEV_WRONG_HOST_CERT, LUMIVANE_DEV_WRONG_HOST_KEY);
    return {trusted.port(), untrusted.port(), wrong_host.port()};
}

}  // namespace lumivane::testing
