#include "rdmcommand.h"

#include "lineops.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <functional>

namespace cli {

QString rdmHelpText()
{
    return QStringLiteral(R"(Usage: orvex-cli rdm SUBCOMMAND [ARGUMENTS] [OPTIONS]

Any RDM device on a DMX line, through olad (the Open Lighting Architecture
daemon) and whatever DMX interface it drives. UIDs as olad prints them,
7a70:ffffff00 (any case).

Subcommands:
  universes                          olad's universes
  discover [--incremental]           find the devices (full discovery unless
                                     --incremental): UID, manufacturer, model,
                                     label, personality, footprint, start address
  info UID                           device info, software version, label, personality
  identify UID on|off                identify the device (lamp, LED)
  address UID ADDR                   set the DMX start address, then read it back
  personality UID N                  choose DMX personality N, then read it back
  label UID TEXT                     set the device label (up to 32 characters), then read it back
  sensors UID                        every sensor's definition and value
  plan [--start A] [-o PLAN.csv]     a gapless patch from the discovered footprints,
                                     in UID order (devices without slots get no row)
  patch PLAN.csv                     check the whole plan (unknown UIDs, addresses
                                     outside 1..512, footprints past 512, overlaps),
                                     refuse it whole or set and read back every row

Options:
  -u, --universe N      the universe (default 1)
  --sub-device N        address a sub-device (info, identify, address, personality, label)
  --olad HOST:PORT      olad to talk to (default 127.0.0.1:9010, or ORVEX_OLAD)
  --json                JSON on stdout
  -h, --help            this text

Plan CSV: uid,address[,personality][,label], a header row allowed.

Exit codes:
  0  done
  1  a device refused (NACK, with its reason) or did not answer; each is named
  2  usage error or a refused plan (nothing was sent)
  3  olad unreachable, or the universe unknown
  4  interrupted (Ctrl-C)

Examples:
  orvex-cli rdm discover -u 1
  orvex-cli rdm address 7a70:ffffff00 101
  orvex-cli rdm address 7a70:ffffff01 5 --sub-device 2
  orvex-cli rdm plan --start 1 -o line.csv
  orvex-cli rdm patch line.csv --json
)");
}

namespace {

using rdm::Outcome;

struct RdmOptions {
    QString sub;
    QStringList positional;
    unsigned universe = 1;
    int subDevice = 0;
    int start = 1;
    bool json = false;
    bool incremental = false;
    QString output;
    rdm::Endpoint olad;
};

int usage(const Context &c, const QString &message)
{
    c.io.err(QStringLiteral("orvex-cli rdm: %1\nTry 'orvex-cli rdm --help'.\n").arg(message));
    return kExitUsage;
}

// The exit code for an outcome of one device.
int exitFor(Outcome o)
{
    switch (o) {
    case Outcome::ok: return kExitOk;
    case Outcome::unreachable:
    case Outcome::unknownUniverse: return kExitNoAdapter;
    default: return kExitFailed;
    }
}

bool toInt(const QString &text, int min, int max, int *out)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < min || v > max)
        return false;
    *out = v;
    return true;
}

bool parse(const QStringList &args, RdmOptions *o, QString *error)
{
    if (const QByteArray env = qgetenv("ORVEX_OLAD"); !env.isEmpty()) {
        const auto e = rdm::Endpoint::parse(QString::fromLocal8Bit(env));
        if (!e) {
            *error = QStringLiteral("ORVEX_OLAD '%1' is not HOST:PORT").arg(QString::fromLocal8Bit(env));
            return false;
        }
        o->olad = *e;
    }
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args.at(i);
        auto value = [&](QString *out) {
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("%1 needs a value").arg(a);
                return false;
            }
            *out = args.at(++i);
            return true;
        };
        QString v;
        if (a == QLatin1String("-u") || a == QLatin1String("--universe")) {
            int n = 0;
            if (!value(&v))
                return false;
            if (!toInt(v, 0, 0x7fffffff, &n)) {
                *error = QStringLiteral("universe must be a number, not %1").arg(v);
                return false;
            }
            o->universe = unsigned(n);
        } else if (a == QLatin1String("--sub-device")) {
            if (!value(&v))
                return false;
            if (!toInt(v, 0, 512, &o->subDevice)) {
                *error = QStringLiteral("--sub-device must be 0..512, not %1").arg(v);
                return false;
            }
        } else if (a == QLatin1String("--start")) {
            if (!value(&v))
                return false;
            if (!toInt(v, 1, 512, &o->start)) {
                *error = QStringLiteral("--start must be 1..512, not %1").arg(v);
                return false;
            }
        } else if (a == QLatin1String("-o") || a == QLatin1String("--output")) {
            if (!value(&o->output))
                return false;
        } else if (a == QLatin1String("--olad")) {
            if (!value(&v))
                return false;
            const auto e = rdm::Endpoint::parse(v);
            if (!e) {
                *error = QStringLiteral("--olad '%1' is not HOST:PORT (an IPv4 address or localhost)").arg(v);
                return false;
            }
            o->olad = *e;
        } else if (a == QLatin1String("--json")) {
            o->json = true;
        } else if (a == QLatin1String("--incremental")) {
            o->incremental = true;
        } else if (a.startsWith(QLatin1String("--")) || (a.startsWith(QLatin1Char('-')) && a.size() > 1 && !a.at(1).isDigit())) {
            *error = QStringLiteral("unknown option %1").arg(a);
            return false;
        } else if (o->sub.isEmpty()) {
            o->sub = a;
        } else {
            o->positional << a;
        }
    }
    return true;
}

QString json(const QJsonValue &v)
{
    const QJsonDocument doc = v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject());
    return QString::fromUtf8(doc.toJson(QJsonDocument::Compact)) + QLatin1Char('\n');
}

QJsonObject summaryJson(const rdm::DeviceSummary &d)
{
    QJsonObject o{{"uid", d.uid.toString()}};
    if (!d.complete) {
        o.insert(QStringLiteral("error"), d.failure.text());
        return o;
    }
    o.insert(QStringLiteral("manufacturer"), d.manufacturer);
    o.insert(QStringLiteral("model"), d.model);
    o.insert(QStringLiteral("label"), d.label);
    o.insert(QStringLiteral("personality"), d.personality);
    o.insert(QStringLiteral("personality_count"), d.personalityCount);
    o.insert(QStringLiteral("personality_description"), d.personalityDescription);
    o.insert(QStringLiteral("footprint"), d.footprint);
    o.insert(QStringLiteral("start_address"), d.startAddress);
    o.insert(QStringLiteral("sub_device_count"), d.subDeviceCount);
    o.insert(QStringLiteral("sensor_count"), d.sensorCount);
    return o;
}

class Session {
public:
    Session(const RdmOptions &o, const Context &c) : o_(o), c_(c), line_(o.olad) {}

    // 0 when olad answers; 3 with the hint when not.
    int open()
    {
        QString error;
        if (line_.open(&error))
            return kExitOk;
        c_.io.err(QStringLiteral("orvex-cli rdm: %1\n%2\n").arg(error, rdm::oladHint()));
        return kExitNoAdapter;
    }

    bool cancelled() const { return c_.cancel && c_.cancel->load(); }

    // Discovery and each device's summary; exit code 0/1/3/4.
    int survey(QList<rdm::DeviceSummary> *devices, bool allFootprints = false)
    {
        QList<rdm::Uid> uids;
        QString detail;
        const Outcome o = line_.discoverWait(o_.universe, o_.incremental ? rdm::Discovery::incremental : rdm::Discovery::full,
                                             &uids, &detail);
        if (o != Outcome::ok)
            return lineFailure(o, detail);
        int code = kExitOk;
        for (int i = 0; i < uids.size(); ++i) {
            if (cancelled())
                return interrupted();
            progress(QStringLiteral("reading"), i + 1, uids.size());
            const rdm::DeviceSummary d = rdm::readSummary(line_, o_.universe, uids.at(i), allFootprints);
            if (!d.complete) {
                if (exitFor(d.failure.outcome) == kExitNoAdapter)
                    return lineFailure(d.failure.outcome, d.failure.detail);
                c_.io.err(QStringLiteral("%1: %2\n").arg(uids.at(i).toString(), d.failure.text()));
                code = kExitFailed;
            }
            *devices << d;
        }
        endProgress(uids.size());
        return code;
    }

    int lineFailure(Outcome o, const QString &detail)
    {
        if (o == Outcome::unreachable) {
            c_.io.err(QStringLiteral("orvex-cli rdm: lost olad at %1\n%2\n").arg(o_.olad.toString(), rdm::oladHint()));
            return kExitNoAdapter;
        }
        if (o == Outcome::unknownUniverse) {
            c_.io.err(QStringLiteral("orvex-cli rdm: universe %1: %2 (see 'orvex-cli rdm universes')\n").arg(o_.universe).arg(detail));
            return kExitNoAdapter;
        }
        c_.io.err(QStringLiteral("orvex-cli rdm: universe %1: %2%3\n")
                      .arg(o_.universe)
                      .arg(rdm::outcomeText(o), detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(detail)));
        return exitFor(o) == kExitOk ? kExitFailed : exitFor(o);
    }

    int interrupted()
    {
        c_.io.err(QStringLiteral("orvex-cli rdm: interrupted\n"));
        return kExitLost;
    }

    void progress(const QString &what, int n, int total)
    {
        if (c_.io.errIsTerminal)
            c_.io.err(QStringLiteral("\r%1 %2/%3").arg(what).arg(n).arg(total));
    }
    void endProgress(int total)
    {
        if (c_.io.errIsTerminal && total > 0)
            c_.io.err(QStringLiteral("\n"));
    }

    // One device's result on stderr / in the JSON; the exit code for it.
    int report(const rdm::Uid &uid, const rdm::Reply &r, const QString &what)
    {
        if (r.ok())
            return kExitOk;
        if (exitFor(r.outcome) == kExitNoAdapter)
            return lineFailure(r.outcome, r.detail);
        c_.io.err(QStringLiteral("%1: %2: %3\n").arg(uid.toString(), what, r.text()));
        return kExitFailed;
    }

    const RdmOptions &o_;
    const Context &c_;
    rdm::Line line_;
};

using Handler = std::function<int(Session &, const rdm::Uid &)>;

int universes(Session &s, const rdm::Uid &)
{
    QList<rdm::Universe> list;
    QString detail;
    const Outcome o = s.line_.universes(&list, &detail);
    if (o != Outcome::ok)
        return s.lineFailure(o, detail);
    if (s.o_.json) {
        QJsonArray a;
        for (const auto &u : list)
            a << QJsonObject{{"id", int(u.id)}, {"name", u.name}};
        s.c_.io.out(json(QJsonObject{{"universes", a}}));
    } else {
        for (const auto &u : list)
            s.c_.io.out(QStringLiteral("%1\t%2\n").arg(u.id).arg(u.name));
    }
    return kExitOk;
}

QString addressText(const rdm::DeviceSummary &d)
{
    if (d.footprint <= 0 || d.startAddress < 1 || d.startAddress > rdm::kDmxSlots)
        return QStringLiteral("-");
    return QStringLiteral("%1-%2").arg(d.startAddress).arg(d.lastAddress());
}

int discover(Session &s, const rdm::Uid &)
{
    QList<rdm::DeviceSummary> devices;
    const int code = s.survey(&devices);
    if (code == kExitNoAdapter || code == kExitLost)
        return code;
    if (s.o_.json) {
        QJsonArray a;
        for (const auto &d : devices)
            a << summaryJson(d);
        s.c_.io.out(json(QJsonObject{{"universe", int(s.o_.universe)}, {"devices", a}}));
    } else {
        s.c_.io.out(QStringLiteral("UID\tmanufacturer\tmodel\tlabel\tpersonality\tfootprint\taddress\n"));
        for (const auto &d : devices) {
            if (!d.complete) {
                s.c_.io.out(QStringLiteral("%1\t(%2)\n").arg(d.uid.toString(), d.failure.text()));
                continue;
            }
            const QString personality = QStringLiteral("%1/%2").arg(d.personality).arg(d.personalityCount)
                                        + (d.personalityDescription.isEmpty() ? QString() : QLatin1Char(' ') + d.personalityDescription);
            s.c_.io.out(QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7\n")
                            .arg(d.uid.toString(), d.manufacturer, d.model, d.label, personality)
                            .arg(d.footprint)
                            .arg(addressText(d)));
        }
        s.c_.io.err(QStringLiteral("%1 device(s) on universe %2\n").arg(devices.size()).arg(s.o_.universe));
    }
    return code;
}

int info(Session &s, const rdm::Uid &uid)
{
    const quint16 sub = quint16(s.o_.subDevice);
    const rdm::Reply di = rdm::get(s.line_, s.o_.universe, uid, sub, rdm::ParamId::deviceInfo);
    if (!di.ok())
        return s.report(uid, di, QStringLiteral("device info"));
    QVariantMap all = di.values;
    // The labels are optional in a device: shown where it has them.
    const std::pair<rdm::ParamId, const char *> texts[] = {
        {rdm::ParamId::softwareVersionLabel, "software_version_label"},
        {rdm::ParamId::deviceLabel, "label"},
        {rdm::ParamId::manufacturerLabel, "manufacturer"},
        {rdm::ParamId::deviceModelDescription, "model_description"},
    };
    for (const auto &t : texts) {
        const rdm::Reply r = rdm::get(s.line_, s.o_.universe, uid, sub, t.first);
        if (r.ok())
            all.insert(QLatin1String(t.second), r.values.value(QStringLiteral("label")));
    }
    if (di.values.value(QStringLiteral("personality_count")).toInt() > 0) {
        const rdm::Reply r = rdm::get(s.line_, s.o_.universe, uid, sub, rdm::ParamId::dmxPersonalityDescription,
                                      {{QStringLiteral("personality"), di.values.value(QStringLiteral("personality"))}});
        if (r.ok())
            all.insert(QStringLiteral("personality_description"), r.values.value(QStringLiteral("description")));
    }
    all.insert(QStringLiteral("uid"), uid.toString());
    if (sub)
        all.insert(QStringLiteral("sub_device"), sub);
    if (s.o_.json) {
        s.c_.io.out(json(QJsonObject::fromVariantMap(all)));
    } else {
        for (auto it = all.cbegin(); it != all.cend(); ++it)
            s.c_.io.out(QStringLiteral("%1: %2\n").arg(it.key(), it.value().toString()));
    }
    return kExitOk;
}

// A SET with read-back of one parameter, the value from the command line.
int setOne(Session &s, const rdm::Uid &uid, rdm::ParamId id, const QVariantMap &values)
{
    const rdm::Reply r = rdm::setAndReadBack(s.line_, s.o_.universe, uid, quint16(s.o_.subDevice), id, values);
    const QString words = QString::fromLatin1(rdm::param(id).words);
    if (s.o_.json) {
        QJsonObject o{{"uid", uid.toString()}, {"parameter", words}, {"ok", r.ok()}};
        if (s.o_.subDevice)
            o.insert(QStringLiteral("sub_device"), s.o_.subDevice);
        if (r.ok())
            o.insert(QStringLiteral("read_back"), QJsonObject::fromVariantMap(r.values));
        else
            o.insert(QStringLiteral("error"), r.text());
        if (r.outcome == Outcome::nack)
            o.insert(QStringLiteral("nack_reason"), rdm::nackReasonText(r.nackReason));
        s.c_.io.out(json(o));
    } else if (r.ok()) {
        QStringList shown;
        for (auto it = r.values.cbegin(); it != r.values.cend(); ++it)
            shown << QStringLiteral("%1 %2").arg(it.key(), it.value().toString());
        s.c_.io.out(QStringLiteral("%1: %2 set, read back %3\n").arg(uid.toString(), words, shown.join(QStringLiteral(", "))));
    }
    return s.report(uid, r, words);
}

int sensors(Session &s, const rdm::Uid &uid)
{
    const rdm::Reply di = rdm::get(s.line_, s.o_.universe, uid, 0, rdm::ParamId::deviceInfo);
    if (!di.ok())
        return s.report(uid, di, QStringLiteral("device info"));
    const int count = di.values.value(QStringLiteral("sensor_count")).toInt();
    QJsonArray a;
    int code = kExitOk;
    for (int n = 0; n < count; ++n) {
        const QVariantMap which{{QStringLiteral("sensor"), n}};
        const rdm::Reply def = rdm::get(s.line_, s.o_.universe, uid, 0, rdm::ParamId::sensorDefinition, which);
        const rdm::Reply val = rdm::get(s.line_, s.o_.universe, uid, 0, rdm::ParamId::sensorValue, which);
        code = std::max(code, s.report(uid, def, QStringLiteral("sensor %1 definition").arg(n)));
        code = std::max(code, s.report(uid, val, QStringLiteral("sensor %1 value").arg(n)));
        if (code == kExitNoAdapter)
            return code;
        QVariantMap m = def.values;
        for (auto it = val.values.cbegin(); it != val.values.cend(); ++it)
            m.insert(it.key(), it.value());
        m.insert(QStringLiteral("sensor"), n);
        a << QJsonObject::fromVariantMap(m);
        if (!s.o_.json)
            s.c_.io.out(QStringLiteral("%1\t%2\tpresent %3\tlowest %4\thighest %5\trange %6..%7\n")
                            .arg(n)
                            .arg(def.values.value(QStringLiteral("description")).toString())
                            .arg(val.values.value(QStringLiteral("present")).toString(),
                                 val.values.value(QStringLiteral("lowest")).toString(),
                                 val.values.value(QStringLiteral("highest")).toString(),
                                 def.values.value(QStringLiteral("range_min")).toString(),
                                 def.values.value(QStringLiteral("range_max")).toString()));
    }
    if (s.o_.json)
        s.c_.io.out(json(QJsonObject{{"uid", uid.toString()}, {"sensors", a}}));
    return code;
}

int printProblems(Session &s, const QList<rdm::PlanProblem> &problems, const QString &file)
{
    for (const auto &p : problems)
        s.c_.io.err(p.line ? QStringLiteral("%1:%2: %3\n").arg(file).arg(p.line).arg(p.text)
                           : QStringLiteral("%1\n").arg(p.text));
    s.c_.io.err(QStringLiteral("orvex-cli rdm: plan refused (%1 problem(s)); nothing was sent\n").arg(problems.size()));
    if (s.o_.json) {
        QJsonArray a;
        for (const auto &p : problems)
            a << QJsonObject{{"line", p.line}, {"problem", p.text}};
        s.c_.io.out(json(QJsonObject{{"refused", true}, {"problems", a}}));
    }
    return kExitUsage;
}

int plan(Session &s, const rdm::Uid &)
{
    QList<rdm::DeviceSummary> devices;
    const int code = s.survey(&devices);
    if (code != kExitOk)
        return code;   // a plan from a line that did not all answer would leave devices out
    const QList<rdm::PlanRow> rows = rdm::buildPlan(devices, s.o_.start);
    const QList<rdm::PlanProblem> problems = rdm::checkPlan(rows, devices);
    if (!problems.isEmpty())
        return printProblems(s, problems, QStringLiteral("plan"));
    const QString csv = rdm::writePlanCsv(rows);
    if (s.o_.output.isEmpty()) {
        s.c_.io.out(csv);
    } else {
        QSaveFile f(s.o_.output);
        if (!f.open(QIODevice::WriteOnly) || f.write(csv.toUtf8()) < 0 || !f.commit()) {
            s.c_.io.err(QStringLiteral("orvex-cli rdm: cannot write %1: %2\n").arg(s.o_.output, f.errorString()));
            return kExitFailed;
        }
        s.c_.io.err(QStringLiteral("%1 row(s) written to %2\n").arg(rows.size()).arg(s.o_.output));
    }
    return kExitOk;
}

int patch(Session &s, const rdm::Uid &)
{
    const QString file = s.o_.positional.first();
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        s.c_.io.err(QStringLiteral("orvex-cli rdm: cannot read %1: %2\n").arg(file, f.errorString()));
        return kExitUsage;
    }
    QList<rdm::PlanProblem> problems;
    const QList<rdm::PlanRow> rows = rdm::readPlanCsv(QString::fromUtf8(f.readAll()), &problems);
    if (!problems.isEmpty())
        return printProblems(s, problems, file);
    if (const int code = s.open())
        return code;
    QList<rdm::DeviceSummary> devices;
    bool personalities = false;
    for (const auto &r : rows)
        personalities = personalities || r.personality != 0;
    const int surveyed = s.survey(&devices, personalities);
    if (surveyed == kExitNoAdapter || surveyed == kExitLost)
        return surveyed;
    problems = rdm::checkPlan(rows, devices);
    // A device that did not tell its footprint cannot be checked: refused too.
    for (const auto &d : devices)
        for (const auto &r : rows)
            if (r.uid == d.uid && !d.complete)
                problems << rdm::PlanProblem{r.line, QStringLiteral("%1: footprint unknown (%2)").arg(d.uid.toString(), d.failure.text())};
    if (!problems.isEmpty())
        return printProblems(s, problems, file);

    int code = kExitOk;
    QStringList failed;
    QJsonArray results;
    for (int i = 0; i < rows.size(); ++i) {
        if (s.cancelled()) {
            s.c_.io.err(QStringLiteral("orvex-cli rdm: interrupted after %1 of %2 device(s)\n").arg(i).arg(rows.size()));
            code = kExitLost;
            break;
        }
        const rdm::PlanRow &row = rows.at(i);
        s.progress(QStringLiteral("patching"), i + 1, rows.size());
        const rdm::Reply r = rdm::applyRow(s.line_, s.o_.universe, row);
        if (exitFor(r.outcome) == kExitNoAdapter) {
            s.endProgress(rows.size());
            return s.lineFailure(r.outcome, r.detail);
        }
        const QString uid = row.uid.toString();
        QJsonObject o{{"uid", uid}, {"address", row.address}, {"ok", r.ok()}};
        if (row.personality)
            o.insert(QStringLiteral("personality"), row.personality);
        if (row.setLabel)
            o.insert(QStringLiteral("label"), row.label);
        if (!r.ok()) {
            o.insert(QStringLiteral("error"), r.text());
            failed << uid;
            code = std::max(code, int(kExitFailed));
        }
        results << o;
        if (!s.o_.json) {
            if (s.c_.io.errIsTerminal)
                s.c_.io.err(QStringLiteral("\r"));
            s.c_.io.out(r.ok() ? QStringLiteral("%1\taddress %2\tok\n").arg(uid).arg(row.address)
                               : QStringLiteral("%1\taddress %2\tFAILED: %3\n").arg(uid).arg(row.address).arg(r.text()));
        }
    }
    s.endProgress(rows.size());
    if (s.o_.json)
        s.c_.io.out(json(QJsonObject{{"universe", int(s.o_.universe)}, {"devices", results}}));
    if (!failed.isEmpty())
        s.c_.io.err(QStringLiteral("orvex-cli rdm: %1 device(s) failed: %2\n").arg(failed.size()).arg(failed.join(QStringLiteral(", "))));
    return code;
}

struct Sub {
    const char *name;
    int args;           // positional arguments, the UID included
    bool uid;           // the first argument is a UID
    bool needsLine;     // connect before the handler
    Handler handler;
};

}  // namespace

int rdmCommand(const QStringList &arguments, const Context &c)
{
    if (arguments.contains(QLatin1String("-h")) || arguments.contains(QLatin1String("--help"))) {
        c.io.out(rdmHelpText());
        return kExitOk;
    }
    RdmOptions o;
    QString error;
    if (!parse(arguments, &o, &error))
        return usage(c, error);
    if (o.sub.isEmpty())
        return usage(c, QStringLiteral("no subcommand given"));

    // name | arguments | UID first | needs olad | handler
    static const Sub kSubs[] = {
        {"universes", 0, false, true, universes},
        {"discover", 0, false, true, discover},
        {"info", 1, true, true, info},
        {"identify", 2, true, true,
         [](Session &s, const rdm::Uid &uid) {
             return setOne(s, uid, rdm::ParamId::identifyDevice,
                           {{QStringLiteral("identify"), s.o_.positional.at(1) == QLatin1String("on") ? 1 : 0}});
         }},
        {"address", 2, true, true,
         [](Session &s, const rdm::Uid &uid) {
             return setOne(s, uid, rdm::ParamId::dmxStartAddress, {{QStringLiteral("start_address"), s.o_.positional.at(1).toInt()}});
         }},
        {"personality", 2, true, true,
         [](Session &s, const rdm::Uid &uid) {
             return setOne(s, uid, rdm::ParamId::dmxPersonality, {{QStringLiteral("personality"), s.o_.positional.at(1).toInt()}});
         }},
        {"label", 2, true, true,
         [](Session &s, const rdm::Uid &uid) {
             return setOne(s, uid, rdm::ParamId::deviceLabel, {{QStringLiteral("label"), s.o_.positional.at(1)}});
         }},
        {"sensors", 1, true, true, sensors},
        {"plan", 0, false, true, plan},
        {"patch", 1, false, false, patch},
    };
    const Sub *sub = nullptr;
    for (const Sub &s : kSubs)
        if (o.sub == QLatin1String(s.name))
            sub = &s;
    if (!sub)
        return usage(c, QStringLiteral("unknown subcommand %1").arg(o.sub));
    if (o.positional.size() != sub->args)
        return usage(c, QStringLiteral("%1 takes %2 argument(s), got %3").arg(o.sub).arg(sub->args).arg(o.positional.size()));
    rdm::Uid uid;
    if (sub->uid) {
        const auto parsed = rdm::Uid::parse(o.positional.first());
        if (!parsed)
            return usage(c, QStringLiteral("'%1' is not a UID like 7a70:ffffff00").arg(o.positional.first()));
        uid = *parsed;
    }
    // Values are checked for their form here; the device judges their range.
    if (sub->args == 2) {
        const QString v = o.positional.at(1);
        int n = 0;
        if (o.sub == QLatin1String("identify") && v != QLatin1String("on") && v != QLatin1String("off"))
            return usage(c, QStringLiteral("identify takes on or off, not %1").arg(v));
        if (o.sub == QLatin1String("address") && !toInt(v, 0, 0xffff, &n))
            return usage(c, QStringLiteral("ADDR must be a number (1..512), not %1").arg(v));
        if (o.sub == QLatin1String("personality") && !toInt(v, 0, 255, &n))
            return usage(c, QStringLiteral("N must be a personality number, not %1").arg(v));
        if (o.sub == QLatin1String("label") && v.toLatin1().size() > 32)
            return usage(c, QStringLiteral("a label has at most 32 characters"));
    }
    if (o.subDevice && (o.sub == QLatin1String("discover") || o.sub == QLatin1String("plan") || o.sub == QLatin1String("patch")
                        || o.sub == QLatin1String("universes") || o.sub == QLatin1String("sensors")))
        return usage(c, QStringLiteral("--sub-device is for info, identify, address, personality and label"));

    Session session(o, c);
    if (sub->needsLine)
        if (const int code = session.open())
            return code;
    return sub->handler(session, uid);
}

}  // namespace cli
