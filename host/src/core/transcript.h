// The record of what the plug-in did: one event per thing that happened,
// written as it happens, as JSON lines or as readable text. The program
// streams it (nothing is kept, so a long session runs in constant memory);
// tests and the validator ask for the events to be kept and read them back.
//
// Adding an event never throws: text that is not UTF-8 (a session line, a
// path, a module's console line) has each invalid sequence replaced by
// U+FFFD before the event is written or kept; valid text stays byte for
// byte. Events may come from another thread (a module breaking the
// contract); each is written whole.
//
// A unit that adds or reads some kinds of event includes only their area's
// header (model/events_*.h); Add, All and Count exist for every kind.
// Reading every event (Events()) takes model/events.h.
#pragma once

#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace khost {

struct Event;
namespace event {
struct User;
}

// True when text is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool IsUtf8(const std::string& text);
// text with every maximal invalid sequence replaced by U+FFFD, as Unicode
// recommends; well-formed text comes back unchanged.
std::string ToUtf8(const std::string& text);

class Transcript {
public:
    enum class Format { kText, kJson, kNone };

    Transcript();
    ~Transcript();
    Transcript(const Transcript&) = delete;
    Transcript& operator=(const Transcript&) = delete;

    void SetOutput(std::ostream* out, Format format) {
        out_ = out;
        format_ = format;
    }
    // Any one kind of event, or an Event.
    template <class E>
    void Add(E event);
    const std::vector<Event>& Events() const { return events_; }
    void Clear();
    // Whether events are kept in memory for reading back (on by default).
    void SetKeep(bool keep) { keep_ = keep; }
    // False when events go nowhere: the host then skips building costly ones.
    bool Enabled() const { return keep_ || (out_ != nullptr && format_ != Format::kNone); }
    // Adds text in the readable form only (reports for people).
    void Note(const std::string& text);
    // What the user did, for the readable form only: the JSON form keeps its
    // events as they are.
    void Note(const event::User& action);
    bool Readable() const { return out_ != nullptr && format_ == Format::kText; }

    // The kept events of one kind, in order.
    template <class E>
    std::vector<E> All() const;
    template <class E>
    std::size_t Count() const;

private:
    void Put(Event event);

    std::vector<Event> events_;
    std::ostream* out_ = nullptr;
    Format format_ = Format::kNone;
    bool keep_ = true;
    std::mutex mutex_;
};

}  // namespace khost
