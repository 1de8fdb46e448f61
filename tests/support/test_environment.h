#pragma once

namespace tabulon::test {

// Marks the process as a test run, keeps the console quiet unless TABULON_TEST_VERBOSE is set,
// and points the application-support directory at a fresh temporary directory for each test.
void prepareTestEnvironment();

} // namespace tabulon::test
