// The device commands of orvex-cli rdm: the universes, discovery, one
// device's information, sensors and edits, identify.
#include "commands.h"
#include "report.h"

#include "rdm/core/words.h"
#include "rdm/plan/slots.h"
#include "rdm/tasks/edit.h"
#include "rdm/tasks/rows.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <cerrno>
#include <optional>

#include <poll.h>
#include <unistd.h>

namespace cli::rdmcli {

using rdm::Outcome;

// Finds, reads and changes RDM devices through the Session, which supplies the options, the line,
// a reader and the output. Reading commands gather replies and print them as JSON or as text,
// while failures go through report or lineFailure, which also yield the exit code. Address and
// personality edits pass through editSlots, which checks the slots before setOne writes; identify
// and label go to setOne directly. Codes are merged with std::max, so one failed reply does not
// discard the rest, and kExitNoAdapter ends most loops early, since further requests need the same
// line.
int universes(Session &s, const rdm::Uid &)
{
    QList<rdm::Universe> list;
    QString detail;
    const Outcome o = s.line_.universes(&list, &detail);
    if (o == Outcome::noAnswer)
        return s.oladSilent(detail);
    if (o != Outcome::ok)
        return s.lineFailure(o, detail);
    if (s.o_.json) {
        QJsonArray a;
        for (const auto &u : list)
            a << QJsonObject{{"id", int(u.id)}, {"name", u.name}};
        s.out(json(QJsonObject{{"universes", a}}));
    } else {
        for (const auto &u : list)
            s.out(QStringLiteral("%1\t%2\n").arg(u.id).arg(u.name));
    }
    return kExitOk;
}

int discover(Session &s, const rdm::Uid &)
{
    rdm::LineReadOptions how;
    how.kind = s.o_.incremental ? rdm::Discovery::incremental : rdm::Discovery::full;
    // This is an upper limit, not a fixed count: the messages below take the number of runs really
    // made from found.runs.
    how.runs = s.o_.once ? 1 : rdm::kDiscoveryMostRuns;
    rdm::LineRead read;
    const int code = s.readLine(how, &read);
    // Only these two codes end the command here. Another non-zero code is kept and returned at the
    // end, so the devices that were read are still listed.
    if (code == kExitNoAdapter || code == kExitLost)
        return code;
    const rdm::SettledDiscovery &found = read.discovery;
    const QList<rdm::DeviceSummary> &devices = read.devices;
    if (found.runs.isEmpty())
        return code;   // the discovery itself failed (said on stderr): there is no list to show
    // A device some runs found and others not is listed all the same, marked.
    const int runs = found.runs.size();
    // Gives for example "found in 2 of 3 runs"; the same words serve the error stream and the JSON
    // field found_in.
    auto foundIn = [&](const rdm::Uid &uid) { return QStringLiteral("found in %1 of %2 runs").arg(found.foundIn(uid)).arg(runs); };
    for (const rdm::Uid &uid : found.unsteady)
        s.err(QStringLiteral("%1: %2\n").arg(uid.toString(), foundIn(uid)));
    // Runs that never agreed: the list is what they found together, exit 1.
    const bool unsettled = !s.o_.once && !found.agreed;
    // A single run under --once has nothing to be compared with, so it is not called unsettled.
    if (unsettled)
        s.err(QStringLiteral("orvex-cli rdm: %1 discovery runs never found the same devices twice in a row; check the "
                                   "line (cable, terminator) and discover again\n")
                        .arg(runs));
    if (s.o_.json) {
        QJsonArray a;
        for (const auto &d : devices) {
            // The nesting relies on the order of the list: a root has to come before its own
            // sub-devices, since a sub-device is attached to the last root added to the array.
            if (!d.subDevice) {
                QJsonObject o = summaryJson(d);
                if (found.unsteady.contains(d.uid))
                    o.insert(QStringLiteral("found_in"), foundIn(d.uid));
                a << o;
                continue;
            }
            // toObject and toArray return copies, so the extended root has to be put back with
            // replace; without that the sub-device would be lost.
            QJsonObject root = a.last().toObject();
            QJsonArray subs = root.value(QStringLiteral("sub_devices")).toArray();
            subs << subDeviceJson(d);
            root.insert(QStringLiteral("sub_devices"), subs);
            a.replace(a.size() - 1, root);
        }
        s.out(json(QJsonObject{{"universe", int(s.o_.universe)}, {"devices", a},
                                     {"discovery", QJsonObject{{"runs", runs}, {"agreed", found.agreed}}}}));
    } else {
        s.out(QStringLiteral("UID\tmanufacturer\tmodel\tlabel\tpersonality\tfootprint\taddress\n"));
        int roots = 0;
        for (const auto &d : devices) {
            // Counts roots whether or not they answered. With 5 entries of which 3 are roots, the
            // closing line says 3 devices with 2 sub-devices.
            roots += d.subDevice ? 0 : 1;
            // A device that was found but not fully read gets a short row with its state and the
            // reason, because its other columns hold nothing dependable.
            if (!d.complete) {
                s.out(QStringLiteral("%1\t%2 (%3)\n").arg(d.name(), rdm::deviceState(d), d.failure.text()));
                continue;
            }
            const QString personality = QStringLiteral("%1/%2").arg(d.personality).arg(d.personalityCount)
                                        + (d.personalityDescription.isEmpty() ? QString() : QLatin1Char(' ') + d.personalityDescription);
            s.out(QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7\n")
                            .arg(d.name(), d.manufacturer, d.model, d.label, personality)
                            .arg(d.footprint)
                            .arg(addressText(d)));
        }
        const int subs = int(devices.size()) - roots;
        // The count goes to the error stream, so the output stream holds the table alone and can
        // be piped on.
        s.err(QStringLiteral("%1 device(s)%2 on universe %3\n")
                        .arg(roots)
                        .arg(subs ? QStringLiteral(" with %1 sub-device(s)").arg(subs) : QString())
                        .arg(s.o_.universe));
    }
    // Raises the code to at least kExitFailed without lowering a higher one that readLine
    // returned.
    return unsettled ? std::max(code, int(kExitFailed)) : code;
}

// Collects the replies in one map and prints only at the end, so an early return shows none of the
// values gathered so far. Device info comes first because it decides what else is asked: the
// personality, the sub-devices and the key for the per-model lookup.
int info(Session &s, const rdm::Uid &uid)
{
    // Sub-device 0 is the root device itself in RDM, which is why the tests on sub below treat 0
    // as "no sub-device given".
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
    // All four replies carry their text in a field called "label", so each is stored under a key
    // of its own. A failed one is left out without a message and without changing the exit code.
    for (const auto &t : texts) {
        const rdm::Reply r = rdm::get(s.line_, s.o_.universe, uid, sub, t.first);
        if (r.ok())
            all.insert(QLatin1String(t.second), r.values.value(QStringLiteral("label")));
    }
    if (di.values.value(QStringLiteral("personality_count")).toInt() > 0) {
        // Uses the reader's per-model lookup, keyed from the device info just read. If it fails,
        // the personality is still shown by number, only without its description.
        const rdm::Reply r = s.reader_.getForModel(s.o_.universe, uid, sub, rdm::modelKeyOf(uid, sub, di.values),
                                              rdm::ParamId::dmxPersonalityDescription,
                                              {{QStringLiteral("personality"), di.values.value(QStringLiteral("personality"))}});
        if (r.ok())
            all.insert(QStringLiteral("personality_description"), r.values.value(QStringLiteral("description")));
    }
    all.insert(QStringLiteral("uid"), uid.toString());
    if (sub)
        all.insert(QStringLiteral("sub_device"), sub);
    int code = kExitOk;
    // The usage counters (device hours, lamp hours, ...) and the status
    // messages, each only where the device lists it among its parameters.
    QSet<int> supported;
    const rdm::Reply listed = rdm::get(s.line_, s.o_.universe, uid, sub, rdm::ParamId::supportedParameters);
    // If the list cannot be read for a reason other than the adapter, the set stays empty: the
    // counters and status messages are then skipped and the exit code is unchanged.
    if (listed.ok())
        for (const QVariant &item : listed.values.value(QStringLiteral("items")).toList())
            supported.insert(item.toMap().value(QStringLiteral("pid")).toInt());
    else if (exitFor(listed.outcome) == kExitNoAdapter)
        return s.lineFailure(listed.outcome, listed.detail);
    for (const rdm::Param &p : rdm::params()) {
        // A row of the parameter table takes part by having an infoKey, the name its value is
        // shown under. Such a row also needs at least one reply field, since the first one is read
        // below.
        if (!p.infoKey || !supported.contains(p.pid))
            continue;
        const rdm::Reply r = rdm::get(s.line_, s.o_.universe, uid, sub, p.id);
        if (r.ok())
            all.insert(QLatin1String(p.infoKey), r.values.value(QLatin1String(p.replyFields.first().name)));
        // report is called for good replies too; its code is merged so that one failed counter
        // marks the whole command while the others are still read.
        code = std::max(code, s.report(uid, r, QString::fromLatin1(p.words)));
        if (code == kExitNoAdapter)
            return code;
    }
    // Unset means the messages were not obtained, and nothing is printed about them. Set but empty
    // means the device answered with none: "status: none" in text, an empty array in JSON.
    std::optional<QVariantList> status;
    const rdm::Param &statusParam = rdm::param(rdm::ParamId::statusMessages);
    if (!sub && supported.contains(statusParam.pid)) {
        // Advisory asks for every message the device holds, of each type.
        const rdm::Reply r = rdm::get(s.line_, s.o_.universe, uid, 0, rdm::ParamId::statusMessages,
                                      {{QStringLiteral("status_type"), rdm::kStatusAdvisory}});
        code = std::max(code, s.report(uid, r, QString::fromLatin1(statusParam.words)));
        if (code == kExitNoAdapter)
            return code;
        if (r.ok())
            status = r.values.value(QStringLiteral("items")).toList();
    }
    // A root's sub-devices with their slots.
    QList<rdm::DeviceSummary> subs;
    if (!sub && di.values.value(QStringLiteral("sub_device_count")).toInt() > 0) {
        // readSubDevices takes a root's summary, so one is filled in from the device info already
        // at hand: the uid, the mark that it is complete, and the number of sub-devices.
        rdm::DeviceSummary root;
        root.uid = uid;
        root.complete = true;
        root.subDeviceCount = di.values.value(QStringLiteral("sub_device_count")).toInt();
        subs = s.reader_.readSubDevices(s.o_.universe, root);
        // A sub-device that failed stays in the list and is shown with its reason; here it only
        // raises the exit code.
        for (const auto &d : subs)
            if (!d.complete)
                code = std::max(code, s.report(uid, d.failure, QStringLiteral("sub-device %1").arg(d.subDevice)));
        if (code == kExitNoAdapter)
            return code;
    }
    // Each status message with its words: "sub-device 0, error: Over temperature: sensor 1 at 85 °C".
    QJsonArray statusJson;
    QStringList statusLines;
    for (const QVariant &v : status.value_or(QVariantList())) {
        const QVariantMap m = v.toMap();
        const int type = m.value(QStringLiteral("status_type")).toInt();
        const rdm::StatusText t = rdm::statusMessageText(m.value(QStringLiteral("message_id")).toInt(),
                                                         m.value(QStringLiteral("data1")).toInt(),
                                                         m.value(QStringLiteral("data2")).toInt());
        // Starts from the raw fields and adds the wording beside them, so a script can still use
        // the numbers the device sent.
        QJsonObject o = QJsonObject::fromVariantMap(m);
        o.insert(QStringLiteral("type"), rdm::statusTypeText(type));
        o.insert(QStringLiteral("message"), t.words);
        o.insert(QStringLiteral("text"), t.text);
        statusJson << o;
        statusLines << QStringLiteral("sub-device %1, %2: %3")
                           .arg(m.value(QStringLiteral("sub_device")).toInt())
                           .arg(rdm::statusTypeText(type), t.text);
    }
    if (s.o_.json) {
        QJsonObject o = QJsonObject::fromVariantMap(all);
        if (status)
            o.insert(QStringLiteral("status_messages"), statusJson);
        if (!subs.isEmpty()) {
            QJsonArray a;
            for (const auto &d : subs)
                a << subDeviceJson(d);
            o.insert(QStringLiteral("sub_devices"), a);
        }
        s.out(json(o));
    } else {
        // QVariantMap iterates in key order, so the text lines come out sorted by name and not in
        // the order they were read.
        for (auto it = all.cbegin(); it != all.cend(); ++it)
            s.out(QStringLiteral("%1: %2\n").arg(it.key(), it.value().toString()));
        if (status && statusLines.isEmpty())
            s.out(QStringLiteral("status: none\n"));
        for (const QString &line : statusLines)
            s.out(QStringLiteral("status: %1\n").arg(line));
        for (const auto &d : subs)
            s.out(d.complete ? QStringLiteral("sub-device %1: personality %2/%3 %4, footprint %5, address %6\n")
                                         .arg(d.subDevice).arg(d.personality).arg(d.personalityCount)
                                         .arg(d.personalityDescription).arg(d.footprint).arg(addressText(d))
                                   : QStringLiteral("sub-device %1: %2\n").arg(d.subDevice).arg(d.failure.text()));
    }
    return code;
}

namespace {
// The result of a SET of one parameter, on stdout / stderr; the exit code.
int setResult(Session &s, const rdm::Uid &uid, rdm::ParamId id, const rdm::Reply &r)
{
    const QString words = QString::fromLatin1(rdm::param(id).words);
    if (s.o_.json) {
        // In JSON mode an object is printed for failures as well, with ok telling them apart. In
        // text mode a failure prints nothing here and is left to report below.
        QJsonObject o{{"uid", uid.toString()}, {"parameter", words}, {"ok", r.ok()}};
        if (s.o_.subDevice)
            o.insert(QStringLiteral("sub_device"), s.o_.subDevice);
        if (r.ok())
            o.insert(QStringLiteral("read_back"), QJsonObject::fromVariantMap(r.values));
        else
            o.insert(QStringLiteral("error"), r.text());
        // Only a NACK, the device's own refusal, carries a reason code; other failures have just
        // the error text.
        if (r.outcome == Outcome::nack)
            o.insert(QStringLiteral("nack_reason"), rdm::nackReasonText(r.nackReason));
        s.out(json(o));
    } else if (r.ok()) {
        QStringList shown;
        for (auto it = r.values.cbegin(); it != r.values.cend(); ++it)
            shown << QStringLiteral("%1 %2").arg(it.key(), it.value().toString());
        // The values shown are those read back after the SET, not those from the command line, so
        // a value the device adjusted is visible.
        s.out(QStringLiteral("%1: %2 set, read back %3\n").arg(uid.toString(), words, shown.join(QStringLiteral(", "))));
    }
    return s.report(uid, r, words);
}

// A SET with read-back of one parameter, the value from the command line.
int setOne(Session &s, const rdm::Uid &uid, rdm::ParamId id, const QVariantMap &values)
{
    return setResult(s, uid, id, rdm::setAndReadBack(s.line_, s.o_.universe, uid, quint16(s.o_.subDevice), id, values));
}

// address and personality: the device's slots as the edit leaves them are
// checked first (a personality it has, 1..512), then that no device of the
// line gets slots of another (unless --allow-overlap); the one check of
// rdm/plan/slots.h, in its words.
int editSlots(Session &s, const rdm::Uid &uid, rdm::ParamId id, int value)
{
    const quint16 sub = quint16(s.o_.subDevice);
    const bool isAddress = id == rdm::ParamId::dmxStartAddress;
    rdm::Reply failure;
    // Starts as ok, so that the tests of failure further down only react if readForEdit stored a
    // problem in it.
    failure.outcome = rdm::Outcome::ok;
    // A personality edit passes the wanted personality so that it can be looked up; an address
    // edit passes none, as the personality stays as it is.
    const rdm::DeviceSummary d = rdm::readForEdit(s.reader_, s.o_.universe, uid, sub,
                                                  isAddress ? std::nullopt : std::optional<int>(value), &failure);
    if (!d.complete) {
        rdm::Reply r = d.failure;
        // setResult names the parameter being set, so the detail has to say that the earlier read
        // failed: "timeout" becomes "device info: timeout".
        r.detail = r.detail.isEmpty() ? QStringLiteral("device info") : QStringLiteral("device info: %1").arg(r.detail);
        return setResult(s, uid, id, r);
    }
    // Only a failure of the line itself stops the edit here. Another one is kept and added in
    // brackets to the problem, if the check finds one.
    if (!failure.ok() && exitFor(failure.outcome) == kExitNoAdapter)
        return s.lineFailure(failure.outcome, failure.detail);
    // Exactly one of start and personality is set; the empty one tells the check to keep the
    // device's present value.
    const std::optional<int> start = isAddress ? std::optional<int>(value) : std::nullopt;
    const std::optional<int> personality = isAddress ? std::nullopt : std::optional<int>(value);
    // First pass, on the device alone: the null pointer means there are no other devices to
    // compare with. A value that is wrong in itself is thus refused before the whole line is read.
    rdm::SlotEdit check = rdm::checkSlotEdit(d, start, personality, nullptr);
    // A personality the device does not have: the device refuses it itself, with its reason.
    if (check.notTheDevices)
        return setOne(s, uid, id, {{QStringLiteral("personality"), value}});
    if (!check.problem.isEmpty())
        return refuseEdit(s, uid, {failure.ok() ? check.problem : QStringLiteral("%1 (%2)").arg(check.problem, failure.text())});
    // Overlap only matters if the device will occupy slots. A footprint of 0 takes none, and
    // neither does a personality edit on a device without a valid start address; both skip the
    // discovery.
    const bool hasSlots = check.footprint > 0 && (isAddress || (d.startAddress >= 1 && d.startAddress <= rdm::kDmxSlots));
    if (hasSlots && !s.o_.allowOverlap) {
        // Every slot counts: the roots' and their sub-devices'.
        rdm::LineReadOptions how;
        how.kind = rdm::Discovery::incremental;
        rdm::LineRead read;
        const int code = s.readLine(how, &read);
        if (code == kExitNoAdapter || code == kExitLost)
            return code;
        // Second pass, now against the devices of the line. An overlap refuses the edit, while
        // devices that share the same slots on purpose, with equal model, personality and address,
        // only cause a note.
        check = rdm::checkSlotEdit(d, start, personality, &read.devices);
        if (!check.overlaps.isEmpty())
            return refuseEdit(s, uid, check.overlaps, QStringLiteral(" (--allow-overlap sets it anyway)"));
        if (!check.sharedWith.isEmpty())
            s.err(QStringLiteral("%1: shared with %2 (same model and personality at the same start address)\n")
                      .arg(uid.toString(), check.sharedWith.join(QStringLiteral(", "))));
    }
    return setOne(s, uid, id, {{QLatin1String(isAddress ? "start_address" : "personality"), value}});
}

}  // namespace

// Identify off on every device of the universe at once: a broadcast, which
// no device answers.
int identifyAll(Session &s, const rdm::Uid &)
{
    // This builds the request by hand instead of using setAndReadBack, because a broadcast gets no
    // answer and there is nothing to read back.
    rdm::Request r = rdm::setRequest(s.o_.universe, rdm::Uid::everyDevice(), 0, rdm::ParamId::identifyDevice,
                                     {{QStringLiteral("identify"), 0}});
    r.broadcast = true;
    const rdm::Reply reply = s.line_.call(r);
    // An ok reply only says that the request went out, which is why the result below is worded as
    // not confirmed.
    if (!reply.ok())
        return s.report(r.uid, reply, QStringLiteral("identify off"));
    const QString words = QStringLiteral("sent to every device; not confirmed");
    if (s.o_.json)
        s.out(json(QJsonObject{{"uid", r.uid.toString()}, {"identify", "off"}, {"universe", int(s.o_.universe)},
                                     {"result", words}}));
    else
        s.out(QStringLiteral("identify off on universe %1: %2\n").arg(s.o_.universe).arg(words));
    return kExitOk;
}

namespace {
// One line of stdin for the identify walk, read so that Ctrl-C is noticed
// while it waits: none at the end of input or when interrupted. pending
// keeps what was read past the line.
std::optional<QString> walkLine(Session &s, QByteArray &pending)
{
    for (;;) {
        // Buffered text is served before waiting for more, since one read can bring several lines:
        // "\n\nq\n" yields two empty answers and then "q". Polling first would wait for input that
        // has already been taken.
        const int newline = pending.indexOf('\n');
        if (newline >= 0) {
            const QString line = QString::fromLocal8Bit(pending.left(newline)).trimmed();
            pending.remove(0, newline + 1);
            return line;
        }
        if (s.cancelled())
            return std::nullopt;
        pollfd p{STDIN_FILENO, POLLIN, 0};
        // The 100 ms limit brings the loop back to the cancelled test about ten times a second,
        // even if nothing is typed.
        const int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR)
            return std::nullopt;
        // Covers both the timeout and a wait broken off by a signal; either way the loop starts
        // again and looks at cancelled first.
        if (ready <= 0)
            continue;
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // The end of input: a last line without its newline still counts.
            if (pending.isEmpty())
                return std::nullopt;
            const QString line = QString::fromLocal8Bit(pending).trimmed();
            pending.clear();
            return line;
        }
        // A line longer than the buffer builds up here over several turns until its newline
        // arrives.
        pending.append(buffer, int(got));
    }
}

}  // namespace

// identify --walk: one device after the other, identify on for the current
// one only; Enter for the next, q or the end of input to leave. Identify is
// switched off again before the next device, on leaving and on Ctrl-C.
int identifyWalk(Session &s, const rdm::Uid &)
{
    rdm::LineReadOptions how;
    how.runs = rdm::kDiscoveryMostRuns;
    // The walk switches identify on root devices only, addressed as sub-device 0, so sub-devices
    // need not be read.
    how.subDevices = false;
    rdm::LineRead read;
    int code = s.readLine(how, &read);
    if (code == kExitNoAdapter || code == kExitLost)
        return code;
    QList<rdm::DeviceSummary> walk;
    // Devices that were found but not fully read are left out, so the numbering covers only those
    // that can be shown with model and address.
    for (const auto &d : read.devices)
        if (d.complete)
            walk << d;
    if (walk.isEmpty()) {
        s.err(QStringLiteral("orvex-cli rdm: no device answering on universe %1: nothing to identify\n").arg(s.o_.universe));
        return code;
    }
    s.err(QStringLiteral("%1 device(s) on universe %2: Enter for the next, q to leave\n").arg(walk.size()).arg(s.o_.universe));
    QByteArray pending;
    auto identify = [&](const rdm::DeviceSummary &d, bool on) {
        const rdm::Reply r = rdm::setAndReadBack(s.line_, s.o_.universe, d.uid, 0, rdm::ParamId::identifyDevice,
                                                 {{QStringLiteral("identify"), on ? 1 : 0}});
        return s.report(d.uid, r, on ? QStringLiteral("identify on") : QStringLiteral("identify off"));
    };
    for (int i = 0; i < walk.size(); ++i) {
        const rdm::DeviceSummary &d = walk.at(i);
        const int on = identify(d, true);
        code = std::max(code, on);
        // Any other failure does not end the walk: the device is shown as "failed", the user is
        // still asked, and off is sent to it as well.
        if (on == kExitNoAdapter)
            return on;
        if (s.o_.json)
            s.out(json(QJsonObject{{"n", i + 1}, {"of", int(walk.size())}, {"uid", d.uid.toString()}, {"model", d.model},
                                         {"label", d.label}, {"start_address", d.startAddress}, {"footprint", d.footprint},
                                         {"identify", on == kExitOk ? "on" : "failed"}}));
        else
            s.out(QStringLiteral("%1/%2\t%3\t%4\t%5\taddress %6\tidentify %7\n")
                            .arg(i + 1)
                            .arg(walk.size())
                            .arg(d.uid.toString(), d.model, d.label, addressText(d),
                                 on == kExitOk ? QStringLiteral("on") : QStringLiteral("failed")));
        const std::optional<QString> answer = walkLine(s, pending);
        // Off is sent before the answer is judged, so q, the end of input and Ctrl-C all leave
        // after it.
        const int off = identify(d, false);
        code = std::max(code, off);
        if (off == kExitNoAdapter)
            return off;
        // Has to come before the test of answer: walkLine returns none for Ctrl-C as well as for
        // the end of input, and an interrupt has its own exit.
        if (s.cancelled())
            return s.interrupted();
        // Anything other than q or Q moves on, not just an empty line.
        if (!answer || answer->compare(QLatin1String("q"), Qt::CaseInsensitive) == 0) {
            s.err(QStringLiteral("left the walk at %1 of %2; identify off\n").arg(i + 1).arg(walk.size()));
            return code;
        }
    }
    s.err(QStringLiteral("walked all %1 device(s); identify off\n").arg(walk.size()));
    return code;
}

// Sensors are numbered from 0, so a count of 3 asks for 0, 1 and 2. Definition and value are
// separate requests, merged into one entry for each sensor.
int sensors(Session &s, const rdm::Uid &uid)
{
    const rdm::Reply di = rdm::get(s.line_, s.o_.universe, uid, 0, rdm::ParamId::deviceInfo);
    if (!di.ok())
        return s.report(uid, di, QStringLiteral("device info"));
    const int count = di.values.value(QStringLiteral("sensor_count")).toInt();
    // JSON mode needs no such note, as the empty sensors array already says it.
    if (count == 0 && !s.o_.json)
        s.err(QStringLiteral("%1: no sensors (its device info counts 0)\n").arg(uid.toString()));
    QJsonArray a;
    int code = kExitOk;
    for (int n = 0; n < count; ++n) {
        const QVariantMap which{{QStringLiteral("sensor"), n}};
        // A definition is the same for every device of the model: read once per run.
        const rdm::Reply def = s.reader_.getForModel(s.o_.universe, uid, 0, rdm::modelKeyOf(uid, 0, di.values),
                                                rdm::ParamId::sensorDefinition, which);
        const rdm::Reply val = rdm::get(s.line_, s.o_.universe, uid, 0, rdm::ParamId::sensorValue, which);
        code = std::max(code, s.report(uid, def, QStringLiteral("sensor %1 definition").arg(n)));
        code = std::max(code, s.report(uid, val, QStringLiteral("sensor %1 value").arg(n)));
        if (code == kExitNoAdapter)
            return code;
        // Value fields overwrite definition fields of the same name, and the number is written
        // last so that it holds even if both replies failed.
        QVariantMap m = def.values;
        for (auto it = val.values.cbegin(); it != val.values.cend(); ++it)
            m.insert(it.key(), it.value());
        m.insert(QStringLiteral("sensor"), n);
        // The raw numbers stay as the device sent them; the *_text fields are
        // scaled by the prefix and carry the unit.
        const rdm::SensorText t = rdm::sensorText(def.values, val.values);
        // The scaled texts need both replies, the definition for unit and prefix and the value for
        // the readings. With only one of them, the JSON entry keeps its raw fields and the text
        // line is left out.
        if (def.ok() && val.ok()) {
            m.insert(QStringLiteral("type_text"), t.type);
            m.insert(QStringLiteral("unit_text"), t.unit);
            m.insert(QStringLiteral("present_text"), t.present);
            m.insert(QStringLiteral("lowest_text"), t.lowest);
            m.insert(QStringLiteral("highest_text"), t.highest);
            m.insert(QStringLiteral("recorded_text"), t.recorded);
            m.insert(QStringLiteral("range_text"), t.range);
            m.insert(QStringLiteral("normal_text"), t.normal);
            // presentScaled is optional and must be tested before it is dereferenced; without a
            // scaled number the key is absent.
            if (t.presentScaled)
                m.insert(QStringLiteral("present_scaled"), *t.presentScaled);
        }
        a << QJsonObject::fromVariantMap(m);
        if (!s.o_.json && def.ok() && val.ok())
            s.out(QStringLiteral("%1\t%2\t%3\tlowest %4\thighest %5\trecorded %6\trange %7\tnormal %8\n")
                            .arg(n)
                            .arg(def.values.value(QStringLiteral("description")).toString(),
                                 t.present, t.lowest, t.highest, t.recorded, t.range, t.normal));
    }
    if (s.o_.json)
        s.out(json(QJsonObject{{"uid", uid.toString()}, {"sensors", a}}));
    return code;
}

int identify(Session &s, const rdm::Uid &uid)
{
    // Any word but "on" means off here, and at(1) needs a second positional to exist; both rely on
    // the arguments having been checked by the command table.
    return setOne(s, uid, rdm::ParamId::identifyDevice,
                  {{QStringLiteral("identify"), s.o_.positional.at(1) == QLatin1String("on") ? 1 : 0}});
}

int address(Session &s, const rdm::Uid &uid)
{
    // toInt turns text that is no number into 0. The range check proper happens in editSlots,
    // together with the overlap check.
    return editSlots(s, uid, rdm::ParamId::dmxStartAddress, s.o_.positional.at(1).toInt());
}

int personality(Session &s, const rdm::Uid &uid)
{
    return editSlots(s, uid, rdm::ParamId::dmxPersonality, s.o_.positional.at(1).toInt());
}

int label(Session &s, const rdm::Uid &uid)
{
    // A label takes no slots, so it skips editSlots and is written and read back directly.
    return setOne(s, uid, rdm::ParamId::deviceLabel, {{QStringLiteral("label"), s.o_.positional.at(1)}});
}

}  // namespace cli::rdmcli
