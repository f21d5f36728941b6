/*
 * Drives one host session and keeps its traces in step: the transcript of events, the replayable
 * session lines and a revision number. Start comes first, because it directs the transcript and
 * opens the record before the module runs; Finish ends the session once, however often it is
 * called. A user operation checks that no other is running and that the session has not ended,
 * holds a BusyScope during the host call, and records its line afterwards. The reading methods
 * look up the dialog or scene anew on every call, so no host pointer is kept between operations.
 */
#include "host_link.h"

#include "model/events.h"
#include "model/vocabulary.h"
#include "services/host.h"
#include "picture/dialog_picture_cairo.h"
#include "io/json_values.h"
#include "io/scene_codec.h"
#include "session/session.h"

#include <iostream>

namespace khost::window {

namespace {

// The plug-in's command, as sessions address it.
int32_t CommandId() { return PluginWords().DefaultCommand(); }

const char* kRecordHeader[] = {
    "# The session a person's clicks in kestrel-host window amounted to. Replay it with",
    "# kestrel-host [--json] [--plugin FILE] [--prefs DIR] FILE, from the same preferences.",
};

GadgetView::Kind KindOf(GadgetKind kind) {
    switch (kind) {
        case GadgetKind::kChoice: return GadgetView::Kind::kChoice;
        case GadgetKind::kSwitch: return GadgetView::Kind::kSwitch;
        case GadgetKind::kButton: return GadgetView::Kind::kButton;
        default: return GadgetView::Kind::kOther;
    }
}

}  // namespace

// Marks an operation as running for as long as it takes.
struct HostLink::BusyScope {
    // The flag is not a count: an inner scope would clear it while the outer one still runs, so
    // user operations test busy_ before making one.
    explicit BusyScope(HostLink& link) : link_(link) { link_.busy_ = true; }
    // Runs on every way out, so a refused operation raises the revision as well, although it
    // records nothing.
    ~BusyScope() {
        link_.busy_ = false;
        link_.Ran();
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
    HostLink& link_;
};

// The pointer leads into this view's own gadgets and lasts only as long as they do. With duplicate
// ids the first one wins.
const GadgetView* DialogView::Find(int32_t id) const {
    for (const auto& g : gadgets)
        if (g.id == id) return &g;
    return nullptr;
}

HostLink::HostLink(const Options& options) : options_(options), transcript_(std::make_unique<Transcript>()) {
    HostConfig config;
    config.prefs_dir = options.prefs;
    config.launch_files = options.launch;
    // The host is built on the transcript and the session on the host. The members are declared in
    // that same order, so destruction takes them in reverse.
    host_ = std::make_unique<Host>(config, *transcript_);
    session_ = std::make_unique<Session>(*host_, options.plugin);
}

HostLink::~HostLink() { Finish(); }

bool HostLink::Start(std::string& error) {
    auto open = [&](std::ofstream& file, const std::filesystem::path& path, const char* what) {
        file.open(path, std::ios::binary);
        if (!file) {
            error = std::string("cannot write the ") + what + " to " + platform::Utf8(path);
            // Start returns without calling Finish here; the flag makes the later session end
            // event say the session was not complete.
            complete_ = false;
        }
        return bool(file);
    };
    if (!options_.transcript.empty() && !open(transcript_file_, options_.transcript, "transcript")) return false;
    // Set before the record is opened, so a record that cannot be written still leaves the
    // transcript with its output.
    transcript_->SetOutput(options_.transcript.empty() ? &std::cout : &transcript_file_,
                           options_.json ? Transcript::Format::kJson : Transcript::Format::kText);
    if (!options_.record.empty() && !open(record_, options_.record, "session record")) return false;
    if (record_.is_open())
        for (const char* line : kRecordHeader) record_ << line << '\n';
    // Counted even when no record is written, so line numbers in error events do not depend on
    // that option. With two header lines, the first session line is number 3.
    line_number_ = static_cast<int>(std::size(kRecordHeader));

    // A failing line ends the session as it ends a script: an error event
    // naming the line, then the end.
    auto fail = [&](const std::string& line, const std::string& why) {
        // Recording first raises line_number_ to the failing line's own number, which the error
        // event then carries.
        Record(line);
        transcript_->Add(event::Error{why, line_number_, line});
        error = why;
        complete_ = false;
        Finish();
        return false;
    };
    BusyScope busy(*this);
    if (!options_.document.empty()) {
        // An absolute path lets the record be replayed from another working directory.
        const std::string path = platform::Utf8(std::filesystem::absolute(options_.document));
        const std::string line = "document " + Session::Quote(path);
        auto scene = LoadSceneFile(options_.document, error);
        if (!scene) return fail(line, error);
        host_->scene().SetDocument(std::move(*scene));
        Record(line);
    }
    if (!session_->RunLine("start", error)) return fail("start", error);
    Record("start");
    // A module that registered no such command still counts as started; the session then goes on
    // without an invoke line.
    if (CanInvoke()) {
        host_->commands().Execute(CommandId());
        Record("invoke");
    }
    return true;
}

void HostLink::Finish() {
    if (finished_) return;
    // Set before the session is ended, so a call that comes back in meanwhile returns at once and
    // user operations are refused.
    finished_ = true;
    session_->Finish();
    // Added after the session's own end, so the violation count includes what ending the module
    // brought up.
    transcript_->Add(event::SessionEnd{complete_, host_->core().ViolationCount()});
    record_.close();
}

bool HostLink::DialogOpen() const { return host_->dialogs().OpenDialogOf(CommandId()) != nullptr; }

bool HostLink::CanInvoke() const { return !finished_ && host_->commands().Find(CommandId()) != nullptr; }

bool HostLink::Invoke() {
    if (busy_ || !CanInvoke()) return false;
    BusyScope busy(*this);
    host_->commands().Execute(CommandId());
    Record("invoke");
    return true;
}

KhDialog* HostLink::Workable(std::string& error) const {
    if (busy_ || finished_) {
        error = busy_ ? "the host is busy" : "the session has ended";
        return nullptr;
    }
    KhDialog* d = host_->dialogs().OpenDialogOf(CommandId());
    if (d == nullptr) error = "the options dialog is not open";
    return d;
}

bool HostLink::SetGadget(int32_t gadget, int32_t value, std::string& error) {
    KhDialog* d = Workable(error);
    if (d == nullptr) return false;
    const Gadget* g = host_->dialogs().Find(d)->FindGadget(gadget);
    // Read before the host call, so g is not used once the operation may have changed the dialog.
    // An unknown gadget leaves this false and goes on to the host call.
    const bool is_switch = g != nullptr && g->kind == GadgetKind::kSwitch;
    BusyScope busy(*this);
    if (!host_->dialogs().UserSetGadget(d, gadget, value, error)) return false;
    // A switch is written as a word and anything else as a number: value 1 gives "set 7 on" for
    // switch 7, but "set 7 1" for a choice.
    Record("set " + std::to_string(gadget) + " " +
           (is_switch ? std::string(value != 0 ? "on" : "off") : std::to_string(value)));
    return true;
}

bool HostLink::Press(int32_t id, std::string& error) {
    KhDialog* d = Workable(error);
    if (d == nullptr) return false;
    BusyScope busy(*this);
    if (!host_->dialogs().UserCommand(d, id, error)) return false;
    Record("press " + std::to_string(id));
    return true;
}

bool HostLink::Close() {
    std::string error;
    KhDialog* d = Workable(error);
    if (d == nullptr) return false;
    BusyScope busy(*this);
    host_->dialogs().UserClose(d);
    Record("close");
    return true;
}

void HostLink::OnMessageBox(std::function<void(const std::string& text, int32_t style)> show) {
    // The stand-in's message boxes have one button and answer 1 (OK), so a
    // recorded session replays to the same answers.
    host_->desktop().SetMessageBoxHook([show = std::move(show)](const std::string& text, int32_t style) {
        show(text, style);
        return 1;
    });
}

DialogView HostLink::Dialog() const {
    DialogView view;
    KhDialog* d = host_->dialogs().OpenDialogOf(CommandId());
    const DialogObj* obj = d ? host_->dialogs().Find(d) : nullptr;
    if (obj == nullptr) return view;
    view.open = true;
    view.title = obj->title;
    for (const Gadget& g : obj->gadgets)
        view.gadgets.push_back({g.id, KindOf(g.kind), g.label, g.value, g.enabled, g.entries});
    for (const Menu& m : obj->menus) {
        MenuView menu{m.title, {}};
        for (const MenuItem& item : m.items) {
            const auto kind = item.kind == MenuItem::kSeparator ? MenuEntryView::Kind::kSeparator
                              : item.kind == MenuItem::kCommand ? MenuEntryView::Kind::kHostCommand
                                                                : MenuEntryView::Kind::kItem;
            menu.entries.push_back({kind, item.id, item.label});
        }
        view.menus.push_back(std::move(menu));
    }
    // A failed layout is emptied, so no partial boxes stay beside layout_error; the view is still
    // open, with its gadgets and menus.
    if (!picture::LayOut(*obj, view.layout, view.layout_error)) view.layout = {};
    return view;
}

bool HostLink::Paint(cairo_t* cr, std::string& error) const {
    KhDialog* d = host_->dialogs().OpenDialogOf(CommandId());
    const DialogObj* obj = d ? host_->dialogs().Find(d) : nullptr;
    if (obj == nullptr) {
        error = "the options dialog is not open";
        return false;
    }
    // The antialiasing show dialog --png draws with, so the pixels agree.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    picture::Layout layout;
    return picture::Paint(*obj, cr, layout, error);
}

SceneView HostLink::Scene() const {
    SceneView view;
    const auto& scene = host_->scene().Document();
    if (!scene) return view;
    view.present = true;
    view.name = scene->name;
    view.render_settings_type = scene->render_settings.type;
    for (const auto& [key, value] : scene->render_settings.data.Entries())
        view.render_settings.emplace_back(key, ToJson(value).dump());
    for (const auto& effect : scene->post_effects) view.post_effects.push_back({effect.type, effect.bits});
    return view;
}

void HostLink::Record(const std::string& line) {
    lines_.push_back(line);
    ++line_number_;
    // Flushed line by line, so the record holds everything up to the last operation if the program
    // dies.
    if (record_.is_open()) record_ << line << '\n' << std::flush;
}

void HostLink::Ran() {
    ++revision_;
    const auto& events = transcript_->Events();
    // Only events added since the last call are looked at: with 5 seen and 8 present, those at 5,
    // 6 and 7. The latest report wins, and without a new one the earlier report stays.
    for (; events_seen_ < events.size(); ++events_seen_)
        if (const auto* report = std::get_if<RenderReport>(&events[events_seen_])) last_render_ = *report;
}

}  // namespace khost::window
