#pragma once

// How one pass of the journal's sending behaves, for each kind of caller. Every sender of the
// journal picks its row of this one table; nobody builds a shape of their own.

namespace tabulon {

struct SyncPassShape {
    // Send only the oldest record.
    bool onlyFirst = false;
    // Send a "remove" at the head even while its cancel window is open.
    bool forcePastCancellable = true;
    // The caller refreshes its own screen: no live refresh, and a failure reaches the caller
    // (unless silent).
    bool gridSelfRefreshingMode = true;
    // A failure reaches nobody: it only sets the error state.
    bool silentMode = false;

    // | pass                                               | onlyFirst | forcePast | gridSelf | silent |
    // |----------------------------------------------------|-----------|-----------|----------|--------|
    // | the sync loop                                      | false     | false     | false    | true   |
    // | synchronizeDatas                                   | false     | true      | true     | false  |
    // | retry                                              | true      | true      | true     | true   |
    // | immediate sending after a grid write               | false     | true      | false    | false  |
    // | before a structural, batch, import, export, undo   | false     | true      | true     | false  |
    // |   or redo operation                                |           |           |          |        |
    //
    // After a grid write the failure sets the error state and refreshes the open editors; it never
    // reaches the writer, who has already returned. Before an operation the failure reaches the
    // operation, which then does not run; the operation reloads its own screen afterwards.
    static const SyncPassShape syncLoop;
    static const SyncPassShape synchronizeDatas;
    static const SyncPassShape retry;
    static const SyncPassShape afterGridWrite;
    static const SyncPassShape beforeOperation;
};

inline constexpr SyncPassShape SyncPassShape::syncLoop{false, false, false, true};
inline constexpr SyncPassShape SyncPassShape::synchronizeDatas{false, true, true, false};
inline constexpr SyncPassShape SyncPassShape::retry{true, true, true, true};
inline constexpr SyncPassShape SyncPassShape::afterGridWrite{false, true, false, false};
inline constexpr SyncPassShape SyncPassShape::beforeOperation{false, true, true, false};

} // namespace tabulon
