// Failures turned into dialogs: the one place that decides how each is shown.
#include "Failure.h"

#include "Log.h"

namespace platform {

namespace {

void show(const Failure& failure)
{
    switch (failure.kind()) {
    case DialogKind::Warning: showWarning(failure.message()); break;
    case DialogKind::Plain: showMessage(failure.message()); break;
    default: showError(failure.message()); break;
    }
}

} // namespace

void showCurrentFailure() noexcept
{
    try {
        try {
            throw;
        } catch (const Abort&) {
        } catch (const Failure& e) {
            show(e);
        } catch (const std::exception& e) {
            showError(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            // Nothing in the program throws anything but the above; a library that does still
            // ends the operation, not the program.
            showError(u"Unknown failure"_qs);
        }
    } catch (...) {
        try {
            logLine(u"A failure could not be shown"_qs);
        } catch (...) {
        }
    }
}

} // namespace platform
