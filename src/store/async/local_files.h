#pragma once

// Where an open spreadsheet's store keeps its journal and sheet copies (AsyncStore::LocalFiles).

namespace tabulon {

// automatic follows the test-run switch.
enum class LocalFiles { automatic, memory, disk };

} // namespace tabulon
