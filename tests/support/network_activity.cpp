/*
 * Sets the service calls' running totals against a baseline for tests: install() records the
 * requests sent before it, and until it has run both readers answer zero.
 */
#include "support/network_activity.h"

#include "store/back/impl/cloud/helper/service_request.h"

namespace tabulon::test {

namespace {

bool installed = false;
int sentBefore = 0;

} // namespace

void NetworkActivity::install()
{
    if (installed)
        return;
    installed = true;
    sentBefore = ServiceCall::sentOnMainThread();
}

int NetworkActivity::sent()
{
    return installed ? ServiceCall::sentOnMainThread() - sentBefore : 0;
}

int NetworkActivity::waiting()
{
    return installed ? ServiceCall::openOnMainThread() : 0;
}

} // namespace tabulon::test
