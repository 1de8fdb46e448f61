#pragma once

// A loopback port that nothing listens on, for the failures of a service that is not there.

#include <QtGlobal>

namespace tabulon::test {

// Points the service clients of this test run at a loopback port that was free a moment ago and
// that nothing listens on: their requests fail without an answer.
void pointServiceClientsAtADeadPort();

} // namespace tabulon::test
