#pragma once

namespace tabulon::service {

class Router;

// One function per endpoint group; each adds its routes under /v1.
void registerStatusEndpoints(Router &router);
void registerAuthEndpoints(Router &router);
void registerUserEndpoints(Router &router);
void registerMetricsEndpoints(Router &router);
void registerSpreadsheetEndpoints(Router &router);
void registerPermissionEndpoints(Router &router);
void registerSheetEndpoints(Router &router);
void registerBatchEndpoints(Router &router);
void registerMediaEndpoints(Router &router);
void registerVersionEndpoints(Router &router);
void registerArchiveEndpoints(Router &router);
void registerExportEndpoints(Router &router);
void registerImportEndpoints(Router &router);
void registerPdfEndpoints(Router &router);
// Test-only: fault hook, outbox, clock. Registered only with the test hooks on.
void registerDevEndpoints(Router &router);

} // namespace tabulon::service
