// The shipper's run (shipper.h): the follower's files read into a window of held entries, the
// RELP client sending them, the answers moving the cursor.
#include "shipper.h"

#include "follower.h"
#include "journal.h"
#include "logargs.h"
#include "scan.h"
#include "shipnotices.h"
#include "start.h"
#include "status.h"
#include "walk.h"

#include "fileops.h"
#include "frame.h"
#include "ordered.h"
#include "platform.h"
#include "stopsignal.h"

#include <cstdio>
#include <cstring>

namespace {

// The client's room for frames waiting to go.
constexpr std::size_t SendRoom = std::size_t{1} << 20;
// The longest a step waits before it looks again at the log, the socket and a stop signal.
constexpr int StepWaitMs = 100;
// Answered entries move the saved cursor at least this often.
constexpr int SaveEveryMs = 1000;

// One entry of the window.
struct Held {
    unsigned char entry[LogRecordSize];
    OsFileIdentity identity; // of the file that holds it
    std::int64_t end;        // the offset after it there
    std::int64_t generation;
    bool live;     // read from the file the log's name held then: its answer moves the cursor
    bool sent;     // on the connection in hand
    bool answered; // the collector has it
    std::uint32_t txnr;
};

// A file of the follower's chain and the generation of the log it was.
struct Source {
    Followed file;
    std::int64_t generation;
    bool drained; // read up to its settled end when looked at last
};

struct Ship {
    ShipSettings* settings;
    Source live;
    Source rotated;
    std::int64_t rotatedUntil;
    std::int64_t watch;
    OsPathKind seen;
    RelpClient client;
    Held* ring;
    std::size_t window;
    std::size_t first;    // where the oldest held entry is in the ring
    std::size_t count;    // entries held
    std::size_t nextSend; // the first held entry (from the oldest) not yet looked at to send
    std::size_t answeredPrefix;
    std::size_t answerHint;
    std::size_t outstanding; // sent and not answered
    std::int64_t waitingSince;
    std::int64_t lastSaveMs;
    bool connected;
    bool lost;         // the loss was told and the connection is not back yet
    std::size_t again; // the entries not acknowledged when the connection was made
    std::int64_t lostAtMs;
    int backoffMs;
    std::int64_t retryAtMs;
};

Held* heldAt(Ship* ship, std::size_t index) {
    return &ship->ring[(ship->first + index) % ship->window];
}

// The generation of the log that the file was: the rotations the journal records up to the one
// that gave the file the log's name, or, for a file no rotation put in place, that took it out
// less one; 0 for a log the journal does not know. By this system's identity first, and only
// where that finds nothing by the content recorded (a journal written on another system): two
// new logs that one station made in one second begin alike, and a lookup by content alone
// would give the first log the generation of a later one.
std::int64_t generationOf(const char* logPath, const Followed* followed) {
    OsFile file = systemFileOf(followed->scan.file);
    OsFileIdentity identity = followed->identity;
    RotationRecord record{};
    // The record that put the file in place, else the one that took it out (one generation on).
    bool madeBy = findRotationTo(logPath, identity, &record, sayShipNotice);
    bool found = madeBy || findRotation(logPath, identity, &record, sayShipNotice);
    if (!found) {
        madeBy = findLastRotationTo(logPath, file, identity, &record, sayShipNotice);
        found = madeBy || findLastRotationOf(logPath, file, identity, &record, sayShipNotice);
    }
    std::int64_t generation = !found ? 0 : madeBy ? record.generation : record.generation - 1;
    releaseRotation(&record);
    return generation;
}

// Reads into last the bytes that end at offset, the entry read last there. false when the read
// failed (complained of).
bool readBytesBefore(LogScan* scan, std::int64_t offset, unsigned char* last) {
    if (offset < EntrySize) return true;
    std::int64_t n = readWhole(systemFileOf(scan->file), last, EntrySize, offset - EntrySize);
    if (n == EntrySize) return true;
    complainOfError(scan->path, n < 0 ? static_cast<int>(-n) : osError.io);
    return false;
}

// The walk's stop codes: the window is full, a stop signal came.
constexpr int WindowFull = 1;
constexpr int StopSignalStop = 2;

// The walk of a source: one thread, since the network, not the reading, sets the pace; each
// chosen entry goes into the buffer as its end offset and its bytes.
constexpr std::size_t PulledSize = sizeof(std::int64_t) + LogRecordSize;
constexpr OrderedShape PullShape = {
    .partEntries = 4096,
    .sliceEntries = 128,
    .room = 1024 * PulledSize,
    .notesRoom = 0,
    .maxThreads = 1,
    .parallelFrom = INT64_MAX,
    .stopCode = StopSignalStop,
};

// What the former notes beside the entries: where the entries it dealt with end, and the bytes
// of the last of them, chosen or not.
struct PullNotes {
    std::int64_t end;
    unsigned char last[LogRecordSize];
};

struct Pull {
    Ship* ship;
    Source* source;
    bool live;
    std::size_t room; // chosen entries the window still takes, counted by the former
    bool failed;      // a read behind damage failed (complained of)
};

// The former, on the calling thread alone: the chosen entries while the window has room.
int formPulled(void* context, const unsigned char* entries, std::int64_t count, std::int64_t offset,
               OrderedBuffer* buffer, std::int64_t* dealt) {
    auto* pull = static_cast<Pull*>(context);
    const ShipSettings* settings = pull->ship->settings;
    int stop = 0;
    std::int64_t i = 0;
    for (; i < count; ++i) {
        const unsigned char* entry = entries + i * EntrySize;
        if (!filterTakesEntry(settings->filter, &settings->key, entry)) continue;
        if (pull->room == 0) {
            stop = WindowFull;
            break;
        }
        if (buffer->size - buffer->used < PulledSize) break;
        std::int64_t end = offset + (i + 1) * EntrySize;
        std::memcpy(buffer->bytes + buffer->used, &end, sizeof end);
        std::memcpy(buffer->bytes + buffer->used + sizeof end, entry, LogRecordSize);
        buffer->used += PulledSize;
        --pull->room;
    }
    *dealt = i;
    if (i > 0) {
        auto* notes = static_cast<PullNotes*>(buffer->notes);
        notes->end = offset + i * EntrySize;
        std::memcpy(notes->last, entries + (i - 1) * EntrySize, LogRecordSize);
        buffer->noted = 1;
    }
    return stop;
}

void hold(Ship* ship, const Source* source, const unsigned char* entry, std::int64_t end,
          bool live) {
    Held* held = heldAt(ship, ship->count++);
    std::memcpy(held->entry, entry, LogRecordSize);
    held->identity = source->file.identity;
    held->end = end;
    held->generation = source->generation;
    held->live = live;
    held->sent = false;
    held->answered = false;
    held->txnr = 0;
}

// Takes the chosen entries into the window, and the bytes of the last entry dealt with as the
// source's last.
int holdPulled(void* context, const OrderedBuffer* buffer) {
    auto* pull = static_cast<Pull*>(context);
    for (std::size_t at = 0; at < buffer->used; at += PulledSize) {
        std::int64_t end = 0;
        std::memcpy(&end, buffer->bytes + at, sizeof end);
        hold(pull->ship, pull->source,
             reinterpret_cast<const unsigned char*>(buffer->bytes + at + sizeof end), end,
             pull->live);
    }
    if (buffer->noted > 0) {
        const auto* notes = static_cast<const PullNotes*>(buffer->notes);
        std::memcpy(pull->source->file.last, notes->last, LogRecordSize);
    }
    return 0;
}

// Damage is named and passed; an entry damaged within is still shipped, as far as it reads.
WalkStep namePulledDamage(void* context, const ScanDamage* damage, const unsigned char* entry,
                          std::int64_t) {
    auto* pull = static_cast<Pull*>(context);
    LogScan* scan = &pull->source->file.scan;
    complainOfDamage(scan->path, damage, false);
    if (entry == nullptr && damage->entryFollows &&
        !readBytesBefore(scan, damage->next, pull->source->file.last)) {
        pull->failed = true;
        return WalkStep::stop;
    }
    return WalkStep::take;
}

// Reads the chosen whole entries of the source into the window while it has room, as the
// follower reads them: up to the log's size once no writer is in the middle of an entry, from
// its start again where it was cut back, damage named and passed, damage that no entry ends yet
// waited at. Answers the exit status (StatusOk to go on).
int pull(Ship* ship, Source* source, bool live) {
    LogScan* scan = &source->file.scan;
    unsigned char* last = source->file.last;
    source->drained = false;
    if (ship->count == ship->window) return StatusOk;
    bool replaced = false;
    int error = 0;
    std::int64_t limit = settledSize(scan, last, &replaced, &error);
    if (limit < 0) {
        complainOfError(scan->path, error);
        return StatusUnreadable;
    }
    if (limit < scan->offset || replaced) {
        complain(scan->path, replaced ? "log cut back and written again; shipping it from its start"
                                      : "log cut back; shipping it from its start");
        if (seekStart(scan->file) == 0) {
            complainOfError(scan->path, lastError());
            return StatusUnreadable;
        }
        skipTo(scan, 0);
    }
    Pull context{ship, source, live, ship->window - ship->count, false};
    EntryWalk walk{};
    walk.scan = scan;
    walk.limit = limit;
    walk.waitAtEnd = true; // damage that no entry ends yet is waited at
    walk.shape = PullShape;
    walk.shape.notesRoom = sizeof(PullNotes);
    walk.form = formPulled;
    walk.sink = holdPulled;
    walk.context = &context;
    walk.onDamage = namePulledDamage;
    WalkResult result = walkEntries(&walk);
    if (context.failed) return StatusUnreadable;
    if (result.end == WalkEnd::failed) {
        complainOfReadError(scan->path, result.error);
        return StatusUnreadable;
    }
    source->drained = result.end == WalkEnd::end || result.end == WalkEnd::open;
    return StatusOk;
}

// Takes a file of the follower's chain as a source, read from its start.
void takeSource(Ship* ship, Source* source, const Followed& file) {
    source->file = file;
    source->generation = generationOf(ship->settings->path, &source->file);
    source->drained = false;
}

// Reads the follower's files into the window: the file rotated out (for a while, for writers
// that take no lock), the live one, and, once the live one is read to its end and the name
// holds another, the file that followed it. Answers the exit status.
int pullSources(Ship* ship) {
    if (ship->rotated.file.scan.file != noFile) {
        if (int status = pull(ship, &ship->rotated, false); status != StatusOk) return status;
        if (ship->rotated.drained && platform.monotonicMs() >= ship->rotatedUntil)
            closeFollowed(&ship->rotated.file);
    }
    for (int step = 0; step < 2 && stopSignalSeen() == 0; ++step) {
        if (int status = pull(ship, &ship->live, true); status != StatusOk) return status;
        if (!ship->live.drained) return StatusOk;
        Followed named;
        const char* path = ship->settings->path;
        if (!nameHoldsAnother(path, &ship->live.file, &named, &ship->seen, sayShipNotice))
            return StatusOk;
        Followed next = successorOf(path, &ship->live.file, &named, sayShipNotice);
        closeFollowed(&ship->rotated.file);
        ship->rotated = ship->live;
        ship->rotatedUntil = platform.monotonicMs() + RotatedGraceMs;
        takeSource(ship, &ship->live, next);
    }
    return StatusOk;
}

// The connection is back: said once after a loss, and the wait before a try is short again.
void regainConnection(Ship* ship) {
    ship->backoffMs = FirstBackoffMs;
    if (!ship->lost) return;
    char text[200];
    std::int64_t tenths = (platform.monotonicMs() - ship->lostAtMs) / 100;
    std::size_t again = ship->again;
    std::snprintf(text, sizeof text,
                  "connected again after %lld.%lld s; %zu %s not acknowledged %s again",
                  static_cast<long long>(tenths / 10), static_cast<long long>(tenths % 10), again,
                  again == 1 ? "entry" : "entries", again == 1 ? "goes" : "go");
    complain(ship->settings->collector, text);
    ship->lost = false;
}

void onAnswer(void* context, std::uint32_t txnr) {
    auto* ship = static_cast<Ship*>(context);
    if (ship->lost || ship->backoffMs != FirstBackoffMs) regainConnection(ship);
    // Answers come in the order sent: the entry after the one answered last, as a rule.
    for (std::size_t pass = 0; pass < 2; ++pass) {
        std::size_t from = pass == 0 ? ship->answerHint : 0;
        std::size_t to = pass == 0 ? ship->count : ship->answerHint;
        for (std::size_t i = from; i < to; ++i) {
            Held* held = heldAt(ship, i);
            if (!held->sent || held->answered || held->txnr != txnr) continue;
            held->answered = true;
            ship->answerHint = i + 1;
            --ship->outstanding;
            ship->waitingSince = platform.monotonicMs();
            return;
        }
    }
}

// Frames for the held entries not yet sent on this connection, while the client has room.
void queueFrames(Ship* ship) {
    char message[MaxSyslogMessageLength];
    while (ship->nextSend < ship->count && relpHasRoom(&ship->client, MaxSyslogMessageLength)) {
        Held* held = heldAt(ship, ship->nextSend++);
        if (held->sent || held->answered) continue;
        std::size_t length = formSyslogMessage(&ship->settings->head, held->entry, held->generation,
                                               held->end / EntrySize, message);
        held->txnr = queueRelpSyslog(&ship->client, message, length);
        held->sent = true;
        if (ship->outstanding++ == 0) ship->waitingSince = platform.monotonicMs();
    }
}

// Why the connection is not there, in words.
void troubleText(const RelpProblem* problem, char* text, std::size_t room) {
    char error[200];
    if (problem->error != 0) platform.errorText(problem->error, error, sizeof error);
    switch (problem->what) {
    case RelpTrouble::connect:
    case RelpTrouble::send:
    case RelpTrouble::receive:
        std::snprintf(text, room, "%s", error);
        return;
    case RelpTrouble::tls:
        std::snprintf(text, room, "%s", problem->text);
        return;
    case RelpTrouble::openRefused:
        std::snprintf(text, room, "the collector refused the session: %03d %s", problem->code,
                      problem->text);
        return;
    case RelpTrouble::noSyslog:
        std::snprintf(text, room, "the collector does not take syslog messages over RELP");
        return;
    case RelpTrouble::malformed:
        std::snprintf(text, room, "the collector sent what is no RELP frame");
        return;
    case RelpTrouble::closed:
        std::snprintf(text, room, "the collector closed the connection");
        return;
    case RelpTrouble::serverClose:
        std::snprintf(text, room, "the collector is shutting down");
        return;
    case RelpTrouble::errorReply:
        std::snprintf(text, room, "the collector answered %03d %s", problem->code, problem->text);
        return;
    case RelpTrouble::timedOut:
        std::snprintf(text, room, "no answer within %d s", (problem->code + 999) / 1000);
        return;
    case RelpTrouble::none:
    case RelpTrouble::stopped:
        break;
    }
    std::snprintf(text, room, "stopped");
}

// The connection is gone: every entry not answered is sent again on the next, the loss told
// once, and the next try after the wait, which doubles each time.
void loseConnection(Ship* ship, const RelpProblem* problem) {
    dropRelp(&ship->client);
    bool wasConnected = ship->connected;
    ship->connected = false;
    for (std::size_t i = 0; i < ship->count; ++i) {
        Held* held = heldAt(ship, i);
        if (!held->answered) held->sent = false;
    }
    ship->outstanding = 0;
    ship->nextSend = 0;
    ship->answerHint = 0;
    std::int64_t now = platform.monotonicMs();
    if (!ship->lost && problem->what != RelpTrouble::stopped) {
        char why[400];
        troubleText(problem, why, sizeof why);
        char text[600];
        std::snprintf(text, sizeof text,
                      wasConnected ? "connection lost (%s); trying again, the entries not "
                                     "acknowledged go again"
                                   : "no connection (%s); trying again",
                      why);
        complain(ship->settings->collector, text);
        ship->lost = true;
        ship->lostAtMs = now;
    }
    ship->retryAtMs = now + ship->backoffMs;
    ship->backoffMs = ship->backoffMs * 2 > MaxBackoffMs ? MaxBackoffMs : ship->backoffMs * 2;
}

void tryConnect(Ship* ship) {
    RelpProblem problem{};
    if (!connectRelp(&ship->client, &ship->settings->target, ship->settings->ackTimeoutMs,
                     &problem)) {
        if (problem.what == RelpTrouble::timedOut) problem.code = ship->settings->ackTimeoutMs;
        loseConnection(ship, &problem);
        return;
    }
    ship->connected = true;
    ship->again = 0;
    for (std::size_t i = 0; i < ship->count; ++i)
        if (!heldAt(ship, i)->answered) ++ship->again;
    // With nothing to send, the session is the proof that the collector is back; else its first
    // acknowledgement is (onAnswer), so that a collector that takes the session and then fails
    // every message is not told back, nor tried again at once, each time.
    if (ship->again == 0) regainConnection(ship);
}

// Saves the cursor past the answered entries from the oldest on, when it is time (or force),
// and lets their places in the window go. An entry of a rotated file moves the cursor only
// while the cursor names that file still, as the follower's cursor does. false when the save
// failed (complained of).
bool saveAnswered(Ship* ship, bool force) {
    while (ship->answeredPrefix < ship->count && heldAt(ship, ship->answeredPrefix)->answered)
        ++ship->answeredPrefix;
    std::size_t done = ship->answeredPrefix;
    if (done == 0) return true;
    std::int64_t now = platform.monotonicMs();
    if (!force && done < ship->window / 2 && done < ship->count &&
        now - ship->lastSaveMs < SaveEveryMs)
        return true;
    CursorFile* cursor = ship->settings->cursor;
    const Held* place = nullptr;
    OsFileIdentity named = cursor->identity;
    bool haveNamed = cursor->saved;
    for (std::size_t i = 0; i < done; ++i) {
        const Held* held = heldAt(ship, i);
        if (held->live || (haveNamed && sameIdentity(named, held->identity))) {
            place = held;
            named = held->identity;
            haveNamed = true;
        }
    }
    if (place != nullptr && !saveShipCursor(cursor, place->identity, place->end, place->entry))
        return false;
    ship->lastSaveMs = now;
    ship->first = (ship->first + done) % ship->window;
    ship->count -= done;
    ship->nextSend = ship->nextSend > done ? ship->nextSend - done : 0;
    ship->answerHint = ship->answerHint > done ? ship->answerHint - done : 0;
    ship->answeredPrefix = 0;
    return true;
}

// With nothing held, the place after what the filter passed over is saved too, so that the
// next run does not read it again.
bool saveIdle(Ship* ship) {
    if (ship->count != 0 || !ship->live.drained) return true;
    const Followed* live = &ship->live.file;
    return saveShipCursor(ship->settings->cursor, live->identity, live->scan.offset, live->last);
}

// The stop: no new entry goes out; the answers to those sent are awaited for the answer
// timeout at most, the cursor saved past what was answered, and the session closed.
bool finish(Ship* ship) {
    std::int64_t deadline = platform.monotonicMs() + ship->settings->ackTimeoutMs;
    RelpProblem problem{};
    while (ship->connected && ship->outstanding > 0) {
        std::int64_t left = deadline - platform.monotonicMs();
        if (left <= 0) break;
        if (!pumpRelp(&ship->client, static_cast<int>(left < StepWaitMs ? left : StepWaitMs),
                      onAnswer, ship, &problem)) {
            ship->connected = false;
            break;
        }
    }
    if (ship->connected) {
        std::int64_t left = deadline - platform.monotonicMs();
        closeRelp(&ship->client, static_cast<int>(left < 1000 ? (left > 0 ? left : 0) : 1000),
                  onAnswer, ship);
        ship->connected = false;
    }
    return saveAnswered(ship, true) && saveIdle(ship);
}

// The run once the first file is open.
int ship(Ship* ship) {
    int status = StatusOk;
    while (status == StatusOk && stopSignalSeen() == 0) {
        std::int64_t now = platform.monotonicMs();
        if (!ship->connected && now >= ship->retryAtMs) tryConnect(ship);
        std::size_t before = ship->count;
        status = pullSources(ship);
        if (status != StatusOk) break;
        bool busy = ship->count != before;
        if (ship->connected) {
            std::size_t unsent = ship->nextSend;
            queueFrames(ship);
            busy = busy || ship->nextSend != unsent;
            RelpProblem problem{};
            bool waiting = ship->outstanding > 0 || relpSending(&ship->client);
            int wait = busy || !waiting ? 0 : StepWaitMs;
            if (!pumpRelp(&ship->client, wait, onAnswer, ship, &problem)) {
                loseConnection(ship, &problem);
            } else if (ship->outstanding > 0 &&
                       platform.monotonicMs() - ship->waitingSince > ship->settings->ackTimeoutMs) {
                problem.what = RelpTrouble::timedOut;
                problem.code = ship->settings->ackTimeoutMs;
                loseConnection(ship, &problem);
            }
        }
        if (!saveAnswered(ship, false) || !saveIdle(ship)) {
            status = StatusUnreadable;
            break;
        }
        bool waiting = ship->connected && (ship->outstanding > 0 || relpSending(&ship->client));
        if (busy || waiting) continue;
        // Nothing moved: the log is read to its end (or the window is full while the connection
        // is away). Waits for a change of the log, the next try or a stop.
        int wait = StepWaitMs;
        if (!ship->connected) {
            std::int64_t left = ship->retryAtMs - platform.monotonicMs();
            if (left < wait) wait = left > 0 ? static_cast<int>(left) : 0;
        }
        if (wait > 0) platform.waitForChange(ship->watch, wait);
    }
    if (!finish(ship) && status == StatusOk) status = StatusUnreadable;
    return status;
}

} // namespace

int runShipper(ShipSettings* settings) {
    Ship run{};
    run.settings = settings;
    run.window = settings->window;
    run.backoffMs = FirstBackoffMs;
    run.live.file.scan.file = noFile;
    run.rotated.file.scan.file = noFile;
    run.watch = -1;
    run.seen = OsPathKind::regular;
    run.ring = static_cast<Held*>(platform.allocate(run.window * sizeof(Held)));
    if (run.ring == nullptr || !startRelpClient(&run.client, SendRoom)) {
        platform.release(run.ring);
        complain(ProgramName, "out of memory");
        return StatusUnreadable;
    }
    // A log that does not exist yet is waited for, as show --follow waits; one that cannot be
    // looked at is no log still to come.
    if (platform.pathKind(settings->path) == OsPathKind::none) {
        if (int hidden = hiddenPathError(settings->path); hidden != 0) {
            complainOfError(settings->path, hidden);
            endRelpClient(&run.client);
            platform.release(run.ring);
            return StatusUnreadable;
        }
        if (!awaitLog(settings->path)) {
            endRelpClient(&run.client);
            platform.release(run.ring);
            return StatusOk;
        }
    }
    LogScan scan;
    CursorRefusal refused{};
    int status = StatusOk;
    if (!startAtCursor(settings->cursor, settings->path, &scan, sayShipNotice, &refused)) {
        sayShipCursorRefusal(refused);
        status = StatusUnreadable;
    }
    if (status == StatusOk && !keyFitsOrComplain(scan.file, settings->path)) status = StatusKey;
    if (status == StatusOk && !settings->cursor->saved && settings->lines != AllLines) {
        // A cursor without a place yet begins with the last lines chosen, as show does.
        ChosenSearch search{settings->filter, &settings->key, nullptr, nullptr};
        std::int64_t start = 0;
        int error = 0;
        if (startOffset(&scan, &search, settings->lines, &start, &error)) {
            skipTo(&scan, start);
        } else {
            complainOfReadError(settings->path, error);
            status = StatusUnreadable;
        }
    }
    Followed first{};
    if (status == StatusOk) {
        std::int64_t start = scan.offset;
        if (!takeFile(scan.file, settings->path, &first)) {
            complainOfError(settings->path, lastError());
            status = StatusUnreadable;
        }
        scan.file = noFile; // the follower closes it
        if (status == StatusOk && scan.haveOrigin) first.identity = scan.origin; // compressed
        first.scan.offset = start;
        if (status == StatusOk && !readBytesBefore(&first.scan, start, first.last)) {
            closeFollowed(&first);
            status = StatusUnreadable;
        }
    }
    closeScan(&scan);
    if (status == StatusOk) {
        takeSource(&run, &run.live, first);
        run.watch = platform.openWatch(settings->path);
        status = ship(&run);
        closeFollowed(&run.rotated.file);
        closeFollowed(&run.live.file);
        platform.closeWatch(run.watch);
    }
    endRelpClient(&run.client);
    platform.release(run.ring);
    releaseCursor(settings->cursor);
    return status;
}
