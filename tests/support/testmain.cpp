#include "testmain.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace testing {

namespace {
std::atomic<int> g_threadWarnings{0};
bool g_abortOnThreadWarning = true;
QtMessageHandler g_previous = nullptr;

bool isThreadWarning(const QString &text)
{
    static const char *const marks[] = {"another thread", "different thread", "threads started with QThread",
                                        "moveToThread", "Cannot send events to objects owned by a different thread"};
    for (const char *m : marks) {
        if (text.contains(QLatin1String(m)))
            return true;
    }
    return false;
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if ((type == QtWarningMsg || type == QtCriticalMsg) && isThreadWarning(text)) {
        ++g_threadWarnings;
        std::fprintf(stderr, "thread warning: %s\n", qPrintable(text));
        if (g_abortOnThreadWarning) {
            std::fprintf(stderr, "FAIL: a Qt object was used from another thread than its own\n");
            std::fflush(stderr);
            std::abort();
        }
    }
    if (g_previous)
        g_previous(type, context, text);
}
}  // namespace

void installThreadWarningHandler(bool abortOnWarning)
{
    g_abortOnThreadWarning = abortOnWarning;
    g_previous = qInstallMessageHandler(handler);
}

int threadWarnings()
{
    return g_threadWarnings.load();
}

}  // namespace testing
