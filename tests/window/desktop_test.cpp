// kestrel-host window on a virtual X display, worked with the pointer and
// the keys as a person would: the transcript holds what a script gives, the
// window shows exactly the pixels show dialog --png draws, and the recorded
// session replays to the same transcript. Skipped where Xvfb, xdotool or
// xwd are missing.
#include "harness.h"

#include "model/events.h"
#include "window/dialog_input.h"
#include "window/host_link.h"

#include <cairo.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

extern char** environ;

namespace ktest {
namespace {

// The virtual screen's height, in pixels.
constexpr int kScreenHeight = 1024;

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

std::optional<fs::path> OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const fs::path candidate = fs::path(dir) / name;
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A program running beside the test, ended when the test ends.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { Stop(); }

    // Output and errors go to output_file, or nowhere. Descriptors opened
    // without close-on-exec stay open in the child.
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const fs::path& output_file = {}) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string out = output_file.empty() ? std::string("/dev/null") : output_file.string();
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> text = args;
        std::vector<char*> argv;
        for (auto& a : text) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text = env;
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) pid_ = 0;
        return rc == 0;
    }
    // The exit status, or nullopt when it is still running after timeout.
    std::optional<int> Wait(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pid_ != 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }
    bool Running() const { return pid_ != 0; }
    void Stop() {
        if (pid_ == 0) return;
        kill(pid_, SIGTERM);
        if (!Wait(3s)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
};

// The environment with changes, for a child.
std::vector<std::string> Environment(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& [name, value] : changes) replaced = replaced || entry.rfind(name + "=", 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    for (const auto& [name, value] : changes) env.push_back(name + "=" + value);
    return env;
}

// A picture in 0xRRGGBB pixels.
struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;
    uint32_t At(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
};

uint32_t Big32(const std::string& d, std::size_t at) {
    return (uint32_t(uint8_t(d[at])) << 24) | (uint32_t(uint8_t(d[at + 1])) << 16) | (uint32_t(uint8_t(d[at + 2])) << 8) |
           uint32_t(uint8_t(d[at + 3]));
}

// An X window dump (xwd's format): a header of big-endian words, the
// colours, then the pixels in the server's byte order.
std::optional<Image> ParseXwd(const std::string& d, std::string& why) {
    if (d.size() < 100) {
        why = "too short for a window dump";
        return std::nullopt;
    }
    const uint32_t header = Big32(d, 0), format = Big32(d, 8), width = Big32(d, 16), height = Big32(d, 20),
                   byte_order = Big32(d, 28), bpp = Big32(d, 44), bpl = Big32(d, 48), red = Big32(d, 56),
                   green = Big32(d, 60), blue = Big32(d, 64), colours = Big32(d, 76);
    if (format != 2 || (bpp != 24 && bpp != 32)) {
        why = "not a true-colour pixmap of 24 or 32 bits";
        return std::nullopt;
    }
    const std::size_t start = header + std::size_t(colours) * 12;
    if (d.size() < start + std::size_t(bpl) * height) {
        why = "the pixels are cut short";
        return std::nullopt;
    }
    auto channel = [](uint32_t pixel, uint32_t mask) {
        if (mask == 0) return 0u;
        int shift = 0;
        while (((mask >> shift) & 1) == 0) ++shift;
        return (pixel & mask) >> shift;
    };
    Image image;
    image.width = int(width);
    image.height = int(height);
    const std::size_t bytes = bpp / 8;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const std::size_t at = start + std::size_t(y) * bpl + x * bytes;
            uint32_t pixel = 0;
            for (std::size_t i = 0; i < bytes; ++i) {
                const uint32_t byte = uint8_t(d[at + i]);
                pixel |= byte_order == 0 ? byte << (8 * i) : byte << (8 * (bytes - 1 - i));
            }
            image.rgb.push_back((channel(pixel, red) << 16) | (channel(pixel, green) << 8) | channel(pixel, blue));
        }
    }
    return image;
}

Image FromSurface(cairo_surface_t* s) {
    Image image;
    image.width = cairo_image_surface_get_width(s);
    image.height = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            image.rgb.push_back(reinterpret_cast<const uint32_t*>(data + y * stride)[x] & 0xFFFFFF);
    return image;
}

std::optional<Image> LoadPng(const fs::path& file) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(file.c_str());
    std::optional<Image> image;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) image = FromSurface(s);
    cairo_surface_destroy(s);
    return image;
}

void SavePng(const Image& image, const fs::path& file) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) reinterpret_cast<uint32_t*>(data + y * stride)[x] = image.At(x, y);
    cairo_surface_mark_dirty(s);
    cairo_surface_write_to_png(s, file.c_str());
    cairo_surface_destroy(s);
}

// Where part appears pixel for pixel inside whole, if it does.
std::optional<std::pair<int, int>> Find(const Image& whole, const Image& part) {
    for (int oy = 0; oy + part.height <= whole.height; ++oy)
        for (int ox = 0; ox + part.width <= whole.width; ++ox) {
            bool same = true;
            for (int y = 0; same && y < part.height; ++y)
                for (int x = 0; same && x < part.width; ++x) same = whole.At(ox + x, oy + y) == part.At(x, y);
            if (same) return std::make_pair(ox, oy);
        }
    return std::nullopt;
}

int Differing(const Image& whole, const Image& part, int ox, int oy) {
    int n = 0;
    for (int y = 0; y < part.height && oy + y < whole.height; ++y)
        for (int x = 0; x < part.width && ox + x < whole.width; ++x) n += whole.At(ox + x, oy + y) != part.At(x, y);
    return n;
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// Starts Xvfb (with the arguments extra) on a free display, its output
// going to log, and returns the display's name (":N"), or "" with why. Xvfb
// writes the number down a pipe once it takes connections. -noreset: else
// it starts afresh each time its last client leaves, and refuses whoever
// connects meanwhile, as the host of a window that starts slowly (under
// load, under a sanitizer) did while the test's xdotool polls for its window
// came and went.
std::string StartServer(Child& server, const std::vector<std::string>& extra, const fs::path& log, std::string& why) {
    int fds[2];
    if (pipe(fds) != 0) {
        why = "no pipe for Xvfb's display number";
        return {};
    }
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-noreset", "-screen", "0",
                                     "1280x" + std::to_string(kScreenHeight) + "x24", "-nolisten", "tcp"};
    args.insert(args.end(), extra.begin(), extra.end());
    const bool started = server.Start(args, Environment({}), log);
    close(fds[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (started && number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char c[16];
            const ssize_t n = read(fds[0], c, sizeof c);
            if (n <= 0) break;
            number.append(c, static_cast<std::size_t>(n));
        }
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        why = std::string(started ? "Xvfb did not say which display it took" : "Xvfb did not start") + "; its log:\n" +
              Read(log);
        return {};
    }
    return ":" + number.substr(0, number.find('\n'));
}

// The environment of a window on display: the X11 back end at scale 1, and
// no desktop services to look for.
std::vector<std::string> WindowEnvironment(const std::string& display,
                                           const std::vector<std::pair<std::string, std::string>>& more = {}) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    // GTK and its libraries keep process-wide state that only the end of
    // the process frees.
    const std::string leaks = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
    std::vector<std::pair<std::string, std::string>> changes = {{"DISPLAY", display},
                                                                {"GDK_BACKEND", "x11"},
                                                                {"GDK_SCALE", "1"},
                                                                {"GDK_DPI_SCALE", "1"},
                                                                {"NO_AT_BRIDGE", "1"},
                                                                {"GSETTINGS_BACKEND", "memory"},
                                                                {"ASAN_OPTIONS", leaks}};
    changes.insert(changes.end(), more.begin(), more.end());
    return Environment(changes);
}

class Desktop : public testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "xwd"})
            if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed (Debian: xvfb, xdotool, x11-apps)";
        std::string why;
        display_ = StartServer(server_, {}, ServerLog(), why);
        ASSERT_FALSE(display_.empty()) << why;
        setenv("DISPLAY", display_.c_str(), 1);
    }

    // What Xvfb said, for a failure's message.
    fs::path ServerLog() const { return server_dir_.Path() / "Xvfb.log"; }
    std::string ServerSaid() const { return "\nXvfb on " + display_ + " said:\n" + Read(ServerLog()); }

    std::vector<std::string> WindowEnvironment() const { return ktest::WindowEnvironment(display_); }

    std::string Tool(const std::string& program, const std::vector<std::string>& args) {
        const auto r = khost::platform::RunChild(program, args, 20000);
        EXPECT_TRUE(r.started && !r.timed_out && r.exit_code == 0) << program << " failed";
        return r.output;
    }
    std::vector<std::string> Windows(const std::vector<std::string>& search) {
        std::vector<std::string> args = {"search", "--onlyvisible"};
        args.insert(args.end(), search.begin(), search.end());
        const auto r = khost::platform::RunChild("xdotool", args, 20000);
        std::vector<std::string> ids;
        std::istringstream in(r.output);
        std::string id;
        while (in >> id) ids.push_back(id);
        return ids;
    }
    // Waits for a window other than those in except to show.
    std::string AwaitWindow(const std::vector<std::string>& search, const std::vector<std::string>& except = {}) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& id : Windows(search))
                if (std::find(except.begin(), except.end(), id) == except.end()) return id;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "no window showed for search " << testing::PrintToString(search);
        return {};
    }
    Geometry GeometryOf(const std::string& id) {
        Geometry g;
        std::istringstream in(Tool("xdotool", {"getwindowgeometry", "--shell", id}));
        std::string line;
        while (std::getline(in, line)) {
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string name = line.substr(0, eq);
            const int value = std::atoi(line.c_str() + eq + 1);
            if (name == "X") g.x = value;
            if (name == "Y") g.y = value;
            if (name == "WIDTH") g.width = value;
            if (name == "HEIGHT") g.height = value;
        }
        return g;
    }
    void Click(const std::string& window, double x, double y) {
        Tool("xdotool", {"mousemove", "--window", window, "--sync", std::to_string(int(x)), std::to_string(int(y))});
        Tool("xdotool", {"click", "1"});
    }
    void ClickScreen(int x, int y) {
        Tool("xdotool", {"mousemove", "--sync", std::to_string(x), std::to_string(y)});
        Tool("xdotool", {"click", "1"});
    }
    void Key(const std::string& keys) { Tool("xdotool", {"key", keys}); }
    std::optional<Image> Screenshot(const std::string& window) {
        std::string why;
        auto image = ParseXwd(Tool("xwd", {"-id", window, "-silent"}), why);
        EXPECT_TRUE(image.has_value()) << why;
        return image;
    }

    TempDir server_dir_;
    Child server_;
    std::string display_;
};

// The events of a JSON transcript written so far (a line still being written
// is left out).
std::vector<khost::Event> Events(const fs::path& transcript) {
    std::vector<khost::Event> out;
    std::istringstream in(Read(transcript));
    std::string line;
    while (std::getline(in, line))
        if (auto e = khost::EventFromJson(line)) out.push_back(std::move(*e));
    return out;
}

using Match = std::function<bool(const khost::Event&)>;

std::size_t CountOf(const std::vector<khost::Event>& events, const Match& match) {
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), match));
}

// An event of kind E (with that id, when given).
template <class E>
Match Is(std::optional<int32_t> id = std::nullopt) {
    return [id](const khost::Event& e) {
        const E* record = std::get_if<E>(&e);
        if (record == nullptr) return false;
        if constexpr (requires { record->id; }) return !id || record->id == *id;
        return !id;
    };
}

// Waits until the transcript holds n events that match.
bool AwaitEvents(const fs::path& transcript, const Match& match, std::size_t n = 1) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (CountOf(Events(transcript), match) >= n) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The session lines of a record, without its comments.
std::string SessionOf(const fs::path& record) {
    std::istringstream in(Read(record));
    std::string line, out;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') out += line + "\n";
    return out;
}

TEST_F(Desktop, APersonsClicksAreAScriptsLinesAndTheWindowShowsThePictures) {
    TempDir dir;
    const fs::path plugin = Variants().front().library;
    const fs::path host = KESTREL_HOST_PROGRAM;
    const fs::path transcript = dir.Path() / "window.jsonl", record = dir.Path() / "clicks.session";
    Child window;
    ASSERT_TRUE(window.Start({host.string(), "window", "--json", "--plugin", plugin.string(), "--record",
                              record.string(), "--transcript", transcript.string()},
                             WindowEnvironment(), dir.Path() / "window.out"));
    const std::string main = AwaitWindow({"--name", "^kestrel-host: Kestrel Override Render$"});
    ASSERT_FALSE(main.empty()) << Read(dir.Path() / "window.out") << ServerSaid();

    // Pictures of states by the same host, from the record so far.
    auto picture = [&](const std::string& name) {
        const fs::path script = dir.Path() / (name + ".session"), png = dir.Path() / (name + ".png");
        std::ofstream(script) << SessionOf(record) << "show dialog --png " << png.string() << "\n";
        const auto r = khost::platform::RunChild(host, {"--plugin", plugin.string(), script.string()}, 20000);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        return LoadPng(png);
    };
    // The window's dialog area is the picture of the same state, pixel for
    // pixel, once the window has drawn it.
    auto expect_shows = [&](const Image& png, const std::string& name) {
        std::optional<std::pair<int, int>> at;
        std::optional<Image> shot;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!at && std::chrono::steady_clock::now() < deadline) {
            shot = Screenshot(main);
            if (shot) at = Find(*shot, png);
            if (!at) std::this_thread::sleep_for(100ms);
        }
        if (shot) SavePng(*shot, fs::path(KESTREL_WINDOW_ARTIFACTS) / ("window-" + name + ".png"));
        EXPECT_TRUE(at.has_value()) << "the window does not show the picture of state '" << name << "': "
                                    << (shot ? Differing(*shot, png, 0, 0) : -1) << " pixels differ at the top left";
        return at.value_or(std::make_pair(0, 0));
    };
    // The record has come as far as line.
    auto await_record = [&](const std::string& line) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string lines = SessionOf(record);
            if (lines.size() >= line.size() + 1 && lines.compare(lines.size() - line.size() - 1, line.size(), line) == 0)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };

    // Opened: the dialog as the layout and initial values made it.
    ASSERT_TRUE(await_record("invoke"));
    auto png = picture("opened");
    ASSERT_TRUE(png);
    // Plain names, not a structured binding: clang 14 cannot capture one in a lambda.
    const std::pair<int, int> origin = expect_shows(*png, "opened");
    const int ox = origin.first, oy = origin.second;

    // Where the layout engine put the gadgets, from the same host model.
    khost::window::Options probe_options;
    probe_options.plugin = plugin;
    probe_options.transcript = dir.Path() / "probe.txt";
    khost::window::HostLink probe(probe_options);
    std::string error;
    ASSERT_TRUE(probe.Start(error)) << error;
    const auto layout = probe.Dialog().layout;
    auto click_gadget = [&](int32_t id) {
        const auto b = layout.gadgets.at(id);
        Click(main, ox + b.x + b.w / 2, oy + b.y + b.h / 2);
    };
    // Picks row `row` of `rows` in the popup list that opens.
    auto pick = [&](int row, int rows) {
        const std::string popup = AwaitWindow({"--class", "kestrel-host"}, {main});
        ASSERT_FALSE(popup.empty());
        const Geometry g = GeometryOf(popup);
        ClickScreen(g.x + g.width / 2, g.y + static_cast<int>(g.height * (row + 0.5) / rows));
    };

    // A disabled gadget does not react; a check box does.
    click_gadget(10009);
    click_gadget(10023);
    ASSERT_TRUE(AwaitEvents(transcript, Is<event::Command>(10023)));
    EXPECT_EQ(CountOf(Events(transcript), Is<event::Command>()), 1u) << "the disabled preset reacted";
    // A drop-down entry: Picture Viewer, the second of two.
    click_gadget(10003);
    pick(1, 2);
    ASSERT_TRUE(AwaitEvents(transcript, Is<event::Command>(10003)));
    // Render.
    click_gadget(10032);
    ASSERT_TRUE(AwaitEvents(transcript, Is<khost::RenderReport>()));
    // File > Save Settings, the first of four rows.
    Click(main, ox + layout.menus[0].x + layout.menus[0].w / 2, oy + layout.menus[0].y + layout.menus[0].h / 2);
    pick(0, 4);
    ASSERT_TRUE(AwaitEvents(transcript, Is<event::Command>(5055)));
    // Help > About: a modal message box, answered with its OK button.
    Click(main, ox + layout.menus[1].x + layout.menus[1].w / 2, oy + layout.menus[1].y + layout.menus[1].h / 2);
    pick(0, 2);
    ASSERT_TRUE(AwaitEvents(transcript, Is<event::MessageBox>()));
    const std::string box = AwaitWindow({"--name", "^Message from the plug-in$"});
    ASSERT_FALSE(box.empty());
    EXPECT_EQ(CountOf(Events(transcript), Is<event::Command>(5100)), 0u) << "the command went on past the box";
    const Geometry g = GeometryOf(box);
    ClickScreen(g.x + g.width / 2, g.y + g.height - 12);
    ASSERT_TRUE(AwaitEvents(transcript, Is<event::Command>(5100)));

    ASSERT_TRUE(await_record("press 5100"));
    png = picture("worked");
    ASSERT_TRUE(png);
    const auto worked = expect_shows(*png, "worked");
    EXPECT_EQ(worked, std::make_pair(ox, oy));
    // The side panel, taller than the dialog, is not cut off at the
    // dialog's height: the window opens as tall as the panel asks, within
    // the screen, and the panel scrolls beyond that.
    const Geometry size = GeometryOf(main);
    EXPECT_GT(size.height, png->height) << "the window is only as tall as the dialog, and cuts the side panel off";
    EXPECT_LE(size.y + size.height, kScreenHeight) << "the window reaches below the screen";

    // A gadget the rules enabled reacts now. Then the keyboard: a click puts
    // the focus on Transparency, Tab moves it on and Shift+Tab back, Space
    // toggles, F10 and the arrows work the menus, Escape closes with the
    // close query.
    for (auto [id, value] : std::vector<std::pair<int32_t, int32_t>>{{10023, 0}, {10003, 6031}})
        ASSERT_TRUE(probe.SetGadget(id, value, error)) << error;
    const auto state = probe.Dialog();
    click_gadget(10012);
    ASSERT_TRUE(AwaitEvents(transcript, Is<event::Command>(10012)));
    click_gadget(10021);
    ASSERT_TRUE(AwaitEvents(transcript, Is<event::Command>(10021)));
    const int32_t next = khost::window::NextInTabOrder(state, 10021, false);
    ASSERT_NE(next, 0);
    EXPECT_EQ(khost::window::NextInTabOrder(state, next, true), 10021);
    Key("Tab");
    Key("space");
    ASSERT_TRUE(AwaitEvents(transcript, Is<event::Command>(next)));
    Key("shift+Tab");
    Key("space");
    ASSERT_TRUE(AwaitEvents(transcript, Is<event::Command>(10021), 2));
    // F10 opens the first menu, Right the next: Help > Show Help File.
    Key("F10");
    AwaitWindow({"--class", "kestrel-host"}, {main});
    Key("Right");
    std::this_thread::sleep_for(200ms);
    Key("Down");
    Key("Down");
    Key("Return");
    ASSERT_TRUE(AwaitEvents(transcript, Is<event::Command>(5110)));
    Key("Escape");
    ASSERT_TRUE(AwaitEvents(transcript, Is<event::WindowClose>()));
    EXPECT_EQ(CountOf(Events(transcript), Is<event::CloseQuery>()), 1u);
    AwaitWindow({"--name", "^kestrel-host$"});
    Key("ctrl+q");
    const auto status = window.Wait(20s);
    ASSERT_TRUE(status.has_value()) << "the window did not quit";
    EXPECT_EQ(*status, 0) << Read(dir.Path() / "window.out");
    // GTK says nothing about misuse of its objects, at the end either.
    const std::string said = Read(dir.Path() / "window.out");
    EXPECT_EQ(said.find("-CRITICAL"), std::string::npos) << said;
    EXPECT_EQ(said.find("-WARNING"), std::string::npos) << said;

    // What the clicks amounted to, line for line.
    auto word = [](bool on) { return std::string(on ? " on" : " off"); };
    auto flipped = [&](int32_t id) { return word(state.Find(id)->value == 0); };
    EXPECT_EQ(SessionOf(record), "start\ninvoke\nset 10023 off\nset 10003 6031\npress 10032\npress 5055\npress 5100\n"
                                 "set 10012" + flipped(10012) + "\nset 10021" + flipped(10021) + "\nset " +
                                     std::to_string(next) + flipped(next) + "\nset 10021" +
                                     word(state.Find(10021)->value != 0) + "\npress 5110\nclose\n");
    // The window's transcript: the events of the script those lines make.
    const auto events = Events(transcript);
    std::vector<int32_t> commands;
    for (const auto& e : events)
        if (const auto* command = std::get_if<event::Command>(&e)) commands.push_back(command->id);
    EXPECT_EQ(commands, (std::vector<int32_t>{10023, 10003, 10032, 5055, 5100, 10012, 10021, next, 10021, 5110}));
    const std::pair<const char*, Match> once[] = {
        {"host-command", Is<event::HostCommand>()}, {"render-report", Is<khost::RenderReport>()},
        {"prefs-store", Is<event::PrefsStore>()},   {"message-box", Is<event::MessageBox>()},
        {"open-file", Is<event::OpenFile>()},       {"window-close", Is<event::WindowClose>()},
    };
    for (const auto& [name, match] : once) EXPECT_EQ(CountOf(events, match), 1u) << name;
    const auto report = std::find_if(events.begin(), events.end(), Is<khost::RenderReport>());
    ASSERT_NE(report, events.end());
    EXPECT_EQ(std::get<khost::RenderReport>(*report).command, 12099);
    EXPECT_EQ(std::get<khost::RenderReport>(*report).restored, true);
    EXPECT_EQ(CountOf(events, Is<event::Violation>()), 0u);
    ASSERT_TRUE(std::holds_alternative<event::SessionEnd>(events.back()));
    EXPECT_EQ(std::get<event::SessionEnd>(events.back()).complete, true);
    EXPECT_EQ(std::get<event::SessionEnd>(events.back()).violations, 0u);
    // And the recorded session replays to the same transcript.
    const auto replay = khost::platform::RunChild(host, {"--json", "--plugin", plugin.string(), record.string()}, 20000);
    EXPECT_EQ(replay.exit_code, 0);
    EXPECT_EQ(replay.output, Read(transcript));
}

// A host that cannot open its display says why in the X server's own words:
// here a server that takes only the clients that bring its cookie.
TEST(DesktopRefused, AHostTheServerRefusesSaysWhyInTheServersWords) {
    if (!OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (Debian: xvfb)";
    TempDir dir;
    // An authority file of one entry for any display: family 0xFFFF, an
    // empty address and number, then the cookie's kind and its 16 bytes.
    const fs::path cookie = dir.Path() / "cookie";
    {
        std::ofstream out(cookie, std::ios::binary);
        out << char(0xFF) << char(0xFF);
        for (const std::string field : {"", "", "MIT-MAGIC-COOKIE-1", "0123456789abcdef"})
            out << char(0) << char(field.size()) << field;
    }
    Child server;
    std::string why;
    const std::string display = StartServer(server, {"-auth", cookie.string()}, dir.Path() / "Xvfb.log", why);
    ASSERT_FALSE(display.empty()) << why;
    Child window;
    ASSERT_TRUE(window.Start({KESTREL_HOST_PROGRAM, "window"},
                             WindowEnvironment(display, {{"XAUTHORITY", (dir.Path() / "no-cookies").string()}}),
                             dir.Path() / "window.out"));
    const auto status = window.Wait(20s);
    const std::string said = Read(dir.Path() / "window.out");
    EXPECT_EQ(status, std::optional<int>(1)) << said;
    EXPECT_NE(said.find("kestrel-host: cannot open the display: the X server at '" + display +
                        "' refused the connection: Authorization required"),
              std::string::npos)
        << said;
}

}  // namespace
}  // namespace ktest
