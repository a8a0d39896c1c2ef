/*
 * Turns Qt's warnings about cross-thread use into a count or an abort, and narrows a test program
 * to part of its functions from two environment variables. The handler matches the message text,
 * then passes the message to the handler that was in place before it. shardArguments() reads the
 * test object's meta-object and appends the chosen function names to the arguments, so that QTest
 * runs those instead of the whole suite.
 */
#include "testmain.h"

#include <QMetaMethod>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace testing {

namespace {
// Atomic because Qt calls the message handler on whichever thread logs the message.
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
    // Set before the handler goes in, so that the first message already finds the right mode.
    g_abortOnThreadWarning = abortOnWarning;
    g_previous = qInstallMessageHandler(handler);
}

int threadWarnings()
{
    return g_threadWarnings.load();
}

QStringList shardArguments(const QObject &testObject, const QStringList &arguments)
{
    const QByteArray shard = qgetenv("ORVEX_TEST_SHARD");
    const QByteArray except = qgetenv("ORVEX_TEST_EXCEPT");
    if (shard.isEmpty() && except.isEmpty())
        return arguments;
    int k = 1, n = 1;
    if (!shard.isEmpty()) {
        const int slash = shard.indexOf('/');
        bool okK = false, okN = false;
        k = shard.left(slash).toInt(&okK);
        n = shard.mid(slash + 1).toInt(&okN);
        if (slash < 0 || !okK || !okN || n < 1 || k < 1 || k > n)
            qFatal("ORVEX_TEST_SHARD must be K/N with 1 <= K <= N, not %s", shard.constData());
    }
    // An empty value splits into one empty name, which the check below passes over.
    const QList<QByteArray> left = except.split(',');
    // Functions named on the command line (or -functions, -datatags) win.
    for (int i = 1; i < arguments.size(); ++i)
        if (!arguments.at(i).startsWith(QLatin1Char('-')))
            return arguments;
    QStringList out = arguments;
    const QMetaObject *meta = testObject.metaObject();
    QList<QByteArray> all;
    // Starting at methodOffset() leaves out the slots inherited from QObject.
    for (int m = meta->methodOffset(); m < meta->methodCount(); ++m) {
        const QMetaMethod method = meta->method(m);
        if (method.methodType() != QMetaMethod::Slot || method.access() != QMetaMethod::Private
            || method.parameterCount() != 0)
            continue;
        const QByteArray name = method.name();
        if (name == "initTestCase" || name == "cleanupTestCase" || name == "init" || name == "cleanup"
            || name.endsWith("_data"))
            continue;
        all << name;
    }
    for (const QByteArray &name : left)
        if (!name.isEmpty() && !all.contains(name))
            qFatal("ORVEX_TEST_EXCEPT names %s, which is no test function", name.constData());
    int index = 0;
    for (const QByteArray &name : qAsConst(all)) {
        if (left.contains(name))
            continue;
        // The index counts only the functions that are not excepted, so the shards divide what is
        // left: with 2/3 and five functions a to e, indexes 1 and 4 match and b and e run.
        if (index++ % n == k - 1)
            out << QString::fromLatin1(name);
    }
    // Arguments without a function name would make QTest run the whole suite, so an empty share
    // stops the program.
    if (out.size() == arguments.size())
        qFatal("ORVEX_TEST_SHARD/EXCEPT: no test function is left to run (%d in all)", int(all.size()));
    return out;
}

}  // namespace testing
