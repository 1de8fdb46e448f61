#pragma once

// The interactive sign-in's dialog: the screens library's side of CloudSign::signIn.

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QWidget;

namespace tabulon {

class CloudBackStoreManager;
class CloudSign;

// Opens the sign-in dialog over `context` in its sign-in mode with the remembered login (the
// record's, else "cloud_lc") and returns once it is open (nothing when `context` went away
// meanwhile). The dialog logs in through the manager's controlSignIn and closes itself on
// success; its "Not you?" runs `notYou`. `context` is read before the first suspension only.
QCoro::Task<> openInteractiveSignIn(QWidget *context, std::shared_ptr<CloudSign> sign,
                                    std::shared_ptr<CloudBackStoreManager> manager, std::function<void()> notYou);

} // namespace tabulon
