// `ramulon serve` against hostile pages and careless clients: requests from other sites and for
// other hosts, methods an address does not take, clients that send slowly or all at once, and
// builds that fail or run out of memory. The server must refuse what it must not do and never
// stop answering.
#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "export/obj_writer.h"
#include "serve/guard.h"
#include "serve/server.h"
#include "support/child_process.h"
#include "support/export_files.h"
#include "support/panel_session.h"

namespace ramulon {
namespace {

using json = nlohmann::json;

constexpr unsigned long branches = 32770, refresh = 32800, crookedness = 32772;

// ---- the guard alone

struct Case {
    const char *method, *path, *host, *origin, *referer, *type;
    int status;                // 0: let through
    const char *fetch_site = ""; // Sec-Fetch-Site
};

TEST(ServeGuard, EveryHeaderCombination)
{
    const serve::ServedNames served = serve::served_names("127.0.0.1", 8080);
    const Case cases[] = {
        // the page's own requests
        {"GET", "/api/state", "127.0.0.1:8080", "", "", "", 0},
        {"GET", "/", "localhost:8080", "", "", "", 0},
        {"POST", "/api/set", "127.0.0.1:8080", "http://127.0.0.1:8080", "", "application/json", 0},
        {"POST", "/api/set", "localhost:8080", "http://localhost:8080", "", "application/json; charset=utf-8", 0},
        {"POST", "/api/set", "127.0.0.1:8080", "", "http://127.0.0.1:8080/index.html", "application/json", 0},
        {"POST", "/api/set", "127.0.0.1:8080", "", "", "application/json", 0}, // no browser: no page
        {"POST", "/api/background/upload", "127.0.0.1:8080", "http://127.0.0.1:8080", "", "application/octet-stream", 0},
        // another site's page
        {"POST", "/api/set", "127.0.0.1:8080", "http://evil.example", "", "text/plain", 403},
        {"POST", "/api/set", "127.0.0.1:8080", "http://evil.example", "", "application/json", 403},
        {"POST", "/api/shelf/add", "127.0.0.1:8080", "null", "", "application/json", 403},
        {"POST", "/api/set", "127.0.0.1:8080", "http://127.0.0.1:9999", "", "application/json", 403},
        {"POST", "/api/set", "127.0.0.1:8080", "https://127.0.0.1:8080", "", "application/json", 403},
        {"POST", "/api/set", "127.0.0.1:8080", "", "http://evil.example/attack.html", "application/json", 403},
        {"POST", "/api/set", "127.0.0.1:8080", "", "http://127.0.0.1:8080@evil.example/", "application/json", 403},
        // a type a plain form can send
        {"POST", "/api/set", "127.0.0.1:8080", "http://127.0.0.1:8080", "", "text/plain", 415},
        {"POST", "/api/build", "127.0.0.1:8080", "", "", "", 415},
        {"POST", "/api/set", "127.0.0.1:8080", "", "", "application/x-www-form-urlencoded", 415},
        {"POST", "/api/background/upload", "127.0.0.1:8080", "", "", "multipart/form-data; boundary=x", 415},
        // another host's name (a rebound DNS name), or none
        {"GET", "/api/state", "evil.example:8080", "", "", "", 403},
        {"GET", "/api/state", "127.0.0.1:8081", "", "", "", 403},
        {"GET", "/api/state", "127.0.0.1", "", "", "", 403},
        {"GET", "/api/state", "", "", "", "", 400},
        {"POST", "/api/set", "evil.example:8080", "http://evil.example:8080", "", "application/json", 403},
        // methods
        {"PUT", "/api/set", "127.0.0.1:8080", "", "", "application/json", 405},
        {"GET", "/api/set", "127.0.0.1:8080", "", "", "", 405},
        {"POST", "/api/state", "127.0.0.1:8080", "", "", "application/json", 405},
        {"DELETE", "/api/shelf/tree.png", "127.0.0.1:8080", "", "", "", 405},
        {"OPTIONS", "/", "127.0.0.1:8080", "", "", "", 405},
        {"PATCH", "/api/nothing", "127.0.0.1:8080", "", "", "", 405},
        // another site's page reading: an image tag or a script of its own starting an export
        {"GET", "/api/mesh.glb", "127.0.0.1:8080", "", "", "", 403, "cross-site"},
        {"GET", "/api/export.glb", "127.0.0.1:8080", "", "", "", 403, "same-site"}, // another port
        {"HEAD", "/api/export.obj", "127.0.0.1:8080", "", "", "", 403, "cross-site"},
        {"GET", "/api/mesh.glb", "127.0.0.1:8080", "http://evil.example", "", "", 403},
        {"GET", "/api/state", "127.0.0.1:8080", "", "http://evil.example/page.html", "", 403},
        {"GET", "/api/tree_bark.png", "127.0.0.1:8080", "", "http://evil.example/", "", 403},
        {"GET", "/api/nothing", "127.0.0.1:8080", "", "", "", 403, "cross-site"},
        {"POST", "/api/set", "127.0.0.1:8080", "", "", "application/json", 403, "cross-site"},
        // ... and the server's own page, the address bar and scripts
        {"GET", "/api/mesh.glb", "127.0.0.1:8080", "", "http://127.0.0.1:8080/", "", 0, "same-origin"},
        {"GET", "/api/export.glb", "127.0.0.1:8080", "", "", "", 0, "none"},
        {"GET", "/api/export.glb", "127.0.0.1:8080", "", "", "", 0},
        {"GET", "/", "127.0.0.1:8080", "", "http://evil.example/", "", 0, "cross-site"}, // a link to the page
    };
    for (const Case &c : cases) {
        const auto refused =
            serve::refusal({c.method, c.path, c.host, c.origin, c.referer, c.type, c.fetch_site}, served);
        EXPECT_EQ(refused ? refused->status : 0, c.status)
            << c.method << " " << c.path << " Host: " << c.host << " Origin: " << c.origin
            << " Referer: " << c.referer << " Content-Type: " << c.type << " Sec-Fetch-Site: " << c.fetch_site;
        if (refused) {
            EXPECT_EQ(refused->message.find('\n'), std::string::npos);
            EXPECT_EQ(refused->status == 405, !refused->allow.empty());
        }
    }
}

TEST(ServeGuard, ServedNames)
{
    const serve::ServedNames loopback = serve::served_names("127.0.0.1", 80);
    for (const char *host : {"127.0.0.1", "localhost", "[::1]"}) {
        EXPECT_FALSE(serve::refusal({"GET", "/", host, "", "", "", ""}, loopback)) << host; // port 80 implied
        EXPECT_FALSE(serve::refusal({"GET", "/", std::string(host) + ":80", "", "", "", ""}, loopback)) << host;
    }
    // Every interface: the machine's own names, never another's.
    const serve::ServedNames any = serve::served_names("0.0.0.0", 8080);
    EXPECT_FALSE(serve::refusal({"GET", "/", "127.0.0.1:8080", "", "", "", ""}, any));
    EXPECT_FALSE(serve::refusal({"GET", "/", "localhost:8080", "", "", "", ""}, any));
    EXPECT_TRUE(serve::refusal({"GET", "/", "evil.example:8080", "", "", "", ""}, any));
    EXPECT_TRUE(serve::is_loopback("127.3.4.5"));
    EXPECT_TRUE(serve::is_loopback("::1"));
    EXPECT_FALSE(serve::is_loopback("0.0.0.0"));
    EXPECT_FALSE(serve::is_loopback("192.168.1.2"));
}

// ---- a running server

// Raw bytes to the server: what no well-behaved client library would send.
int connect_to(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Everything the server sends until it closes the connection.
std::string read_all(int fd)
{
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    return out;
}

int status_of(const std::string &response)
{
    return response.size() > 12 && response.rfind("HTTP/1.", 0) == 0 ? std::atoi(response.c_str() + 9) : 0;
}

class Hostile : public ::testing::Test {
public:
    void SetUp() override
    {
        std::signal(SIGPIPE, SIG_IGN);
        options.tool.plugin = std::string(RAMULON_MODULE_DIR) + "/RamulonVE11.so";
        options.port = 0;
        options.shelf = shelf.path;
        options.web = shelf.path + "/no-page-here";
        options.samples = std::string(RAMULON_SOURCE_DIR) + "/samples";
        // The machine's free memory, which other work on it changes, decides nothing here.
        options.tool.memory_limit = std::size_t(64) << 30;
    }
    void start(const serve::ConnectionLimits &limits = {})
    {
        server = std::make_unique<serve::ServeServer>();
        server->set_limits(limits);
        ASSERT_EQ(server->start(options).message(), "");
        host = "127.0.0.1:" + std::to_string(server->port());
    }
    httplib::Client client() const
    {
        httplib::Client c("127.0.0.1", server->port());
        c.set_read_timeout(std::chrono::seconds(300));
        return c;
    }
    // One request of raw bytes on a connection of its own; the whole answer.
    std::string raw(const std::string &request) const
    {
        const int fd = connect_to(server->port());
        EXPECT_GE(fd, 0);
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        shutdown(fd, SHUT_WR);
        const std::string out = read_all(fd);
        close(fd);
        return out;
    }
    // Clients that begin a request and never end its headers.
    std::vector<int> slow_clients(int count) const
    {
        std::vector<int> slow;
        for (int k = 0; k < count; ++k) {
            const int fd = connect_to(server->port());
            if (fd < 0)
                break;
            send(fd, "GET /api/state HTTP/1.1\r\nX", 26, MSG_NOSIGNAL);
            slow.push_back(fd);
        }
        return slow;
    }
    // The same as raw, for a request whose answer takes a while: the client keeps its end open (a
    // client that closes it has gone, and its export is given up).
    std::string ask(const std::string &request) const
    {
        const int fd = connect_to(server->port());
        EXPECT_GE(fd, 0);
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        const std::string out = read_all(fd);
        close(fd);
        return out;
    }
    std::string post_text(const std::string &path, const std::string &headers, const std::string &body) const
    {
        return "POST " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + headers + "Content-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }
    // The leafy preset from the shelf, refreshed by hand, with this many branches; false when
    // the server refused a step.
    bool leafy_in_manual(int branch_count)
    {
        std::filesystem::copy_file(std::string(RAMULON_SOURCE_DIR) + "/samples/presets/leafy.preset",
                                   shelf.file("leafy.preset"));
        httplib::Client c = client();
        return c.Post("/api/shelf/apply", json{{"name", "leafy"}}.dump(), "application/json")->status == 200 &&
               c.Post("/api/set", json{{"id", refresh}, {"value", 0}}.dump(), "application/json")->status == 200 &&
               c.Post("/api/set", json{{"id", branches}, {"value", branch_count}}.dump(), "application/json")
                       ->status == 200;
    }
    // Polls the progress until its flag (building, exporting) is on, or the work that would turn
    // it on has ended: true when it was seen on.
    bool wait_for_progress(const char *flag, const std::atomic<bool> &ended)
    {
        while (!ended) {
            auto p = client().Get("/api/progress");
            if (p && p->status == 200 && json::parse(p->body)[flag] == true)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // Polls until the condition holds, as long as it takes (ten minutes: the test has failed).
    template <typename Condition> static void wait_until(Condition holds)
    {
        const auto given_up = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        while (!holds() && std::chrono::steady_clock::now() < given_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    json value_of(unsigned long id)
    {
        const json state = json::parse(client().Get("/api/state")->body);
        for (const json &c : state["controls"])
            if (c["id"] == id)
                return c["value"];
        return nullptr;
    }

    PresetFolder shelf;
    serve::ServeOptions options;
    std::unique_ptr<serve::ServeServer> server;
    std::string host;
};

TEST_F(Hostile, AnotherSitesPageChangesNothing)
{
    start();
    const json before = value_of(branches);
    const std::string body = "{\"id\":32770,\"value\":7}";
    // A form post from another site: no preflight, text/plain, the site's origin.
    EXPECT_EQ(status_of(raw(post_text("/api/set", "Origin: http://evil.example\r\nContent-Type: text/plain\r\n", body))), 403);
    EXPECT_EQ(status_of(raw(post_text("/api/set", "Referer: http://evil.example/x\r\nContent-Type: application/json\r\n", body))), 403);
    EXPECT_EQ(status_of(raw(post_text("/api/set", "Content-Type: text/plain\r\n", body))), 415);
    EXPECT_EQ(status_of(raw(post_text("/api/shelf/add", "Origin: http://evil.example\r\nContent-Type: application/json\r\n",
                                      "{\"name\":\"victim\",\"overwrite\":true}"))), 403);
    // A rebound name: the browser thinks it talks to evil.example.
    std::string rebound = post_text("/api/set", "Content-Type: application/json\r\n", body);
    rebound.replace(rebound.find(host), host.size(), "evil.example:" + std::to_string(server->port()));
    EXPECT_EQ(status_of(raw(rebound)), 403);
    EXPECT_EQ(value_of(branches), before);
    EXPECT_FALSE(std::filesystem::exists(shelf.file("victim.preset")));

    // The server's own page.
    const std::string own = "Origin: http://" + host + "\r\nContent-Type: application/json\r\n";
    EXPECT_EQ(status_of(raw(post_text("/api/set", own, body))), 200);
    EXPECT_EQ(value_of(branches), 7);
}

TEST_F(Hostile, UnexpectedMethodsGet405)
{
    start();
    const std::string put = raw("PUT /api/set HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(status_of(put), 405);
    EXPECT_NE(put.find("Allow: POST"), std::string::npos);
    httplib::Client c = client();
    EXPECT_EQ(c.Get("/api/build")->status, 405);
    EXPECT_EQ(c.Post("/api/state", "{}", "application/json")->status, 405);
    EXPECT_EQ(c.Delete("/api/shelf/x.png")->status, 405);
    EXPECT_EQ(c.Get("/api/progress")->status, 200);
}

TEST_F(Hostile, RefusedBuildReachesThePageAsAnErrorAndExportsNothing)
{
    start();
    httplib::Client c = client();
    ASSERT_EQ(c.Get("/api/mesh.glb")->status, 200);
    // Far beyond the slider: the tool refuses the build.
    auto r = c.Post("/api/set", json{{"id", branches}, {"value", 2000000}}.dump(), "application/json");
    ASSERT_EQ(r->status, 200);
    const json state = json::parse(r->body);
    ASSERT_TRUE(state["build"]["error"].is_string());
    ASSERT_FALSE(state["messages"].empty());
    for (const json &m : state["messages"])
        EXPECT_EQ(m["kind"], "error") << m;
    EXPECT_EQ(state["build"]["points"], 0);
    EXPECT_EQ(c.Get("/api/mesh.glb")->status, 404);
    EXPECT_EQ(c.Get("/api/export.obj")->status, 404);
}

TEST_F(Hostile, AnAngleBeyondAnyDoubleIsRefusedBeforeItIsStored)
{
    start();
    httplib::Client c = client();
    const json before = value_of(crookedness);
    // Branch crookedness is an angle: 1e308 degrees overflows in radians.
    auto r = c.Post("/api/set", json{{"id", crookedness}, {"value", 1e308}}.dump(), "application/json");
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(r->body.find("too large"), std::string::npos);
    EXPECT_EQ(value_of(crookedness), before);
}

TEST_F(Hostile, SlowClientsDoNotStarveProgress)
{
    serve::ConnectionLimits limits;
    limits.headers = std::chrono::milliseconds(1500);
    limits.gap = std::chrono::milliseconds(1000);
    start(limits);
    // Sixteen clients that send a header byte now and then, never the end of their headers.
    const std::vector<int> slow = slow_clients(16);
    ASSERT_EQ(slow.size(), 16u);
    for (int round = 0; round < 4; ++round) {
        for (int fd : slow)
            send(fd, "x", 1, MSG_NOSIGNAL);
        auto r = client().Get("/api/progress");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // Past their time the server has given them up: each reads an end (with or without an answer).
    for (int fd : slow) {
        timeval wait{30, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        const std::string rest = read_all(fd);
        EXPECT_TRUE(rest.empty() || status_of(rest) >= 400) << rest.substr(0, 40);
        close(fd);
    }
}

TEST_F(Hostile, RequestsDuringALongBuildAreRefusedAndProgressAnswers)
{
    start();
    httplib::Client c = client();
    // A skeleton of 100,000 branches: long enough to be caught building however fast the host.
    ASSERT_TRUE(leafy_in_manual(100000));
    std::atomic<bool> building_done{false};
    std::thread building([&] {
        auto r = client().Post("/api/build", "{}", "application/json");
        EXPECT_TRUE(r && r->status == 200);
        building_done = true;
    });
    // Wait for the build to be under way: as long as it takes a loaded machine to start it.
    const bool seen = wait_for_progress("building", building_done);
    if (seen) {
        std::vector<std::thread> others;
        std::atomic<int> refused{0}, answered{0};
        for (int k = 0; k < 12; ++k)
            others.emplace_back([&, k] {
                auto r = k % 2 ? client().Get("/api/state")
                               : client().Post("/api/set", json{{"id", branches}, {"value", 10}}.dump(), "application/json");
                if (r && (r->status == 409 || r->status == 200))
                    (r->status == 409 ? refused : answered)++;
            });
        auto p = client().Get("/api/progress");
        ASSERT_TRUE(p);
        EXPECT_EQ(p->status, 200);
        for (std::thread &t : others)
            t.join();
        EXPECT_EQ(refused + answered, 12);
        EXPECT_GT(refused, 0); // the build takes far longer than twelve refusals
    } else {
        ADD_FAILURE() << "the build ended before it was seen running";
    }
    building.join();
}

// An address-space limit makes the build and the exports after it run out of memory: the
// server answers (503 at worst) and stays up, and the failed build leaves no mesh behind.
// The fixture's server in a child process with the leafy tree of this many branches (built
// and copied for its exports when asked), whose address space may then grow by `room` only (the
// heap's free memory taken first); its clients are this process's, so that their own memory is
// not limited. Stops the child when it goes.
class LimitedServer {
public:
    enum Tree { built, to_build };
    LimitedServer(Hostile &test, int branch_count, long room, Tree tree = built)
    {
        int port_pipe[2], done_pipe[2];
        if (pipe(port_pipe) != 0 || pipe(done_pipe) != 0)
            return;
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            close(port_pipe[0]);
            close(done_pipe[1]);
            int port = 0;
            mallopt(M_ARENA_MAX, 1); // no thread keeps an arena of address space in reserve
            test.start();
            if (test.server && test.leafy_in_manual(branch_count) &&
                (tree == to_build || test.client().Post("/api/build", "{}", "application/json")->status == 200)) {
                if (tree == built)
                    (void)test.server->tree().built(); // the exports' copy of the tree, made while there is room
                occupy_free_heap();
                if (limit_memory_growth(room))
                    port = test.server->port();
            }
            [[maybe_unused]] ssize_t n = write(port_pipe[1], &port, sizeof port);
            char byte;
            n = read(done_pipe[0], &byte, 1); // until the test is done with it
            _exit(0);
        }
        close(port_pipe[1]);
        close(done_pipe[0]);
        done_ = done_pipe[1];
        if (pid_ < 0 || read(port_pipe[0], &port_, sizeof port_) != sizeof port_)
            port_ = 0;
        close(port_pipe[0]);
    }
    ~LimitedServer() { end(); }
    int port() const { return port_; }
    httplib::Client client() const
    {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(std::chrono::seconds(300));
        return c;
    }
    // Lets the child go; true when it ended by itself, not by a crash.
    bool end()
    {
        if (pid_ <= 0)
            return false;
        close(done_);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    int done_ = -1;
};

// The answer once the server has room again: a request may find no room while the failed
// build's thread is still giving its memory back (later on a loaded machine), and is then
// answered 503 with a retry, never with a dropped connection; the page retries it too.
template <typename Ask> httplib::Result answered(Ask ask)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        httplib::Result r = ask();
        if (!r || r->status != 503 || std::chrono::steady_clock::now() > give_up)
            return r;
        EXPECT_NE(r->body.find("retry"), std::string::npos) << r->body;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

TEST_F(Hostile, OutOfMemoryNeverEndsTheServer)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
#else
    // The leafy tree with the most branches the slider gives needs far more than is left.
    LimitedServer limited(*this, 2000, 16l << 20, LimitedServer::to_build);
    ASSERT_GT(limited.port(), 0);
    httplib::Client c = limited.client();
    for (int k = 0; k < 3; ++k) {
        auto b = answered([&] { return c.Post("/api/build", "{}", "application/json"); });
        ASSERT_TRUE(b);
        ASSERT_EQ(b->status, 200) << b->body;
        EXPECT_TRUE(json::parse(b->body)["build"]["error"].is_string()); // the limit left no room for the tree
        for (const char *path : {"/api/mesh.glb", "/api/export.obj"}) {
            auto r = c.Get(path);
            ASSERT_TRUE(r) << path;
            EXPECT_NE(r->status, 200) << path; // no export of a failed build
        }
        EXPECT_TRUE(c.Get("/api/state"));
    }
    auto p = answered([&] { return c.Get("/api/progress"); });
    ASSERT_TRUE(p);
    EXPECT_EQ(p->status, 200);
    EXPECT_TRUE(limited.end());
#endif
}


// ---- exports under pressure

// A page of another site can make the browser ask for an export (an image tag, a script of its
// own): refused unread, whatever the method, and no export is made.
TEST_F(Hostile, ExportsAskedByAnotherSitesPageAreRefused)
{
    start();
    const std::string get = "GET /api/export.glb?lod=8&impostor=1&compress=1 HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const char *from : {"Sec-Fetch-Site: cross-site\r\n", "Sec-Fetch-Site: same-site\r\n",
                             "Origin: http://evil.example\r\n", "Referer: http://evil.example/page.html\r\n"}) {
        const std::string answer = raw(get + from + "Connection: close\r\n\r\n");
        EXPECT_EQ(status_of(answer), 403) << from;
        EXPECT_NE(answer.find("another site's page"), std::string::npos) << from;
    }
    EXPECT_EQ(status_of(raw("HEAD /api/mesh.glb HTTP/1.1\r\nHost: " + host +
                            "\r\nSec-Fetch-Site: cross-site\r\nConnection: close\r\n\r\n")),
              403);
    EXPECT_EQ(server->exports().made(), 0u);
    // The page itself, and a script that names no page.
    EXPECT_EQ(status_of(ask(get + "Sec-Fetch-Site: same-origin\r\nReferer: http://" + host + "/\r\nConnection: close\r\n\r\n")),
              200);
    EXPECT_EQ(status_of(ask("GET /api/mesh.glb HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n")), 200);
    EXPECT_EQ(server->exports().made(), 2u);
}

// One export at a time: another waits a few seconds for its turn, then is told when to come
// back; HEAD answers at once without making anything.
TEST_F(Hostile, OneExportAtATime)
{
    start();
    httplib::Client c = client();
    {
        serve::ExportDesk::Turn busy(server->exports());
        auto refused = c.Get("/api/export.glb");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 503);
        EXPECT_EQ(refused->get_header_value("Retry-After"), "5");
        EXPECT_EQ(json::parse(refused->body)["error"], "Another export is running: try again in a few seconds.");
        auto head = c.Head("/api/export.glb");
        ASSERT_TRUE(head);
        EXPECT_EQ(head->status, 200);
        EXPECT_EQ(head->get_header_value("Content-Type"), "model/gltf-binary");
        EXPECT_EQ(head->get_header_value("X-Build"), "1");
        EXPECT_TRUE(json::parse(c.Get("/api/progress")->body)["exporting"]);
    }
    EXPECT_FALSE(json::parse(c.Get("/api/progress")->body)["exporting"]);
    auto r = c.Get("/api/export.glb");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body.substr(0, 4), "glTF");
    EXPECT_EQ(server->exports().made(), 1u);
}

// An export whose client has gone is given up: while it waits its turn, and once it runs.
TEST_F(Hostile, ExportsStopWhenTheirClientHasGone)
{
    start();
    const std::string request =
        "GET /api/export.glb?lod=4&impostor=1 HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    const auto ask_and_leave = [&] {
        const int fd = connect_to(server->port());
        ASSERT_GE(fd, 0);
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        close(fd);
    };
    {
        serve::ExportDesk::Turn busy(server->exports());
        ask_and_leave();
        wait_until([&] { return server->exports().given_up() == 1; });
        ASSERT_EQ(server->exports().given_up(), 1u);
    }
    // Gone at once, and the export takes seconds: it stops at its next look.
    ASSERT_TRUE(leafy_in_manual(1000));
    ASSERT_EQ(client().Post("/api/build", "{}", "application/json")->status, 200);
    ask_and_leave();
    wait_until([&] { return server->exports().given_up() == 2 || server->exports().made() > 0; });
    EXPECT_EQ(server->exports().given_up(), 2u);
    EXPECT_EQ(server->exports().made(), 0u);
    EXPECT_EQ(client().Get("/api/progress")->status, 200);
}

// Requests of one build's OBJ set at once share one making of it, and each file is the very
// bytes the OBJ writer writes for that build's tree, the bark's normal map included; a file the
// writer does not write is not there.
TEST_F(Hostile, ObjDownloadsAtOnceShareOneSetOfTheWritersBytes)
{
    start();
    ASSERT_EQ(client().Post("/api/set", json{{"id", 32792}, {"value", 1}}.dump(), "application/json")->status, 200);
    const ramulon::Result<serve::BuiltTree> built = server->tree().built();
    ASSERT_TRUE(built.ok()) << built.error().message;
    ScratchDir dir;
    ASSERT_EQ(exporter::write_obj(*built->layer, dir.file("tree.obj")).message(), "");
    const std::pair<const char *, const char *> files[] = {{"/api/export.obj", "tree.obj"},
                                                           {"/api/export.mtl", "tree.mtl"},
                                                           {"/api/tree_bark.png", "tree_bark.png"},
                                                           {"/api/tree_bark_normal.png", "tree_bark_normal.png"},
                                                           {"/api/tree_leaf.png", "tree_leaf.png"}};
    constexpr std::size_t rounds = 2;
    std::vector<int> statuses(rounds * std::size(files), 0);
    std::vector<std::string> bodies(statuses.size());
    std::vector<std::thread> requests;
    for (std::size_t k = 0; k < statuses.size(); ++k)
        requests.emplace_back([&, k] {
            httplib::Client c = client();
            // Refused while another request held the desk longer than it waits: again, as the
            // page would after the Retry-After.
            for (;;) {
                auto r = c.Get(files[k % std::size(files)].first);
                if (r && r->status == 503 && r->has_header("Retry-After"))
                    continue;
                statuses[k] = r ? r->status : -1;
                bodies[k] = r ? r->body : "";
                return;
            }
        });
    for (std::thread &t : requests)
        t.join();
    for (std::size_t k = 0; k < statuses.size(); ++k) {
        const auto &[path, name] = files[k % std::size(files)];
        if (!std::filesystem::exists(dir.file(name))) {
            EXPECT_EQ(statuses[k], 404) << path;
            continue;
        }
        EXPECT_EQ(statuses[k], 200) << path;
        std::ifstream written(dir.file(name), std::ios::binary);
        const std::string expected((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(bodies[k] == expected) << path << ": " << bodies[k].size() << " bytes, written " << expected.size();
    }
    EXPECT_TRUE(std::filesystem::exists(dir.file("tree_bark_normal.png")));
    EXPECT_EQ(server->exports().made(), 1u);
}

// HEAD makes nothing; the OBJ, its materials and its textures are made once per build and
// handed out file by file; an export of a build the page no longer shows is refused.
TEST_F(Hostile, TheObjSetIsMadeOncePerBuild)
{
    start();
    httplib::Client c = client();
    ASSERT_EQ(c.Post("/api/set", json{{"id", 32792}, {"value", 1}}.dump(), "application/json")->status, 200);
    for (const char *path : {"/api/export.obj", "/api/export.mtl", "/api/mesh.glb", "/api/export.glb"})
        EXPECT_EQ(c.Head(path)->status, 200) << path;
    EXPECT_EQ(server->exports().made(), 0u);

    std::map<std::string, std::string> set;
    for (const char *path : {"/api/export.obj", "/api/export.mtl", "/api/tree_bark.png"}) {
        auto r = c.Get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << path;
        EXPECT_EQ(r->get_header_value("X-Build"), "2") << path;
        set[path] = r->body;
    }
    auto leaf = c.Get("/api/tree_leaf.png"); // twigs are off: no leaves
    EXPECT_EQ(leaf->status, 404);
    EXPECT_EQ(json::parse(leaf->body)["error"], "This tree has no tree_leaf.png.");
    EXPECT_EQ(server->exports().made(), 1u);
    EXPECT_NE(set["/api/export.obj"].find("mtllib tree.mtl"), std::string::npos);
    EXPECT_EQ(set["/api/tree_bark.png"].substr(1, 3), "PNG");
    auto head = c.Head("/api/export.obj");
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(set["/api/export.obj"].size()));
    EXPECT_EQ(server->exports().made(), 1u);

    // A new build: its own set, and the mesh of the old one is refused by number.
    ASSERT_EQ(c.Post("/api/build", "{}", "application/json")->status, 200);
    EXPECT_EQ(c.Get("/api/export.mtl")->status, 200);
    EXPECT_EQ(server->exports().made(), 2u);
    auto stale = c.Get("/api/mesh.glb?n=2");
    EXPECT_EQ(stale->status, 409);
    EXPECT_EQ(json::parse(stale->body)["error"], "The tree has been rebuilt since build 2: build 3 is the current one.");
    auto current = c.Get("/api/mesh.glb?n=3");
    EXPECT_EQ(current->status, 200);
    EXPECT_EQ(current->get_header_value("X-Build"), "3");
    EXPECT_EQ(c.Get("/api/mesh.glb?n=x")->status, 400);
}

// An export priced above the memory the server may use is refused at once with the estimate:
// a SubD cage grows small, its glTF (subdivided twice) does not; its OBJ, the cage, fits.
TEST_F(Hostile, ExportsBeyondTheMemoryLimitAreRefusedWithTheEstimate)
{
    options.tool.memory_limit = std::size_t(48) << 20;
    start();
    httplib::Client c = client();
    auto subd = c.Post("/api/set", json{{"id", 32792}, {"value", 2}}.dump(), "application/json");
    ASSERT_EQ(subd->status, 200);
    ASSERT_TRUE(json::parse(subd->body)["build"]["error"].is_null());
    for (const char *path : {"/api/mesh.glb", "/api/export.glb?lod=8&impostor=1"}) {
        auto r = c.Get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 503) << path;
        const std::string error = json::parse(r->body)["error"];
        EXPECT_EQ(error.rfind("Export too large: writing the tree would need about ", 0), 0u) << error;
        EXPECT_NE(error.find("more than the"), std::string::npos) << error;
    }
    EXPECT_EQ(server->exports().made(), 0u);
    EXPECT_EQ(c.Get("/api/export.obj")->status, 200);
    EXPECT_EQ(server->exports().made(), 1u);
}

// Under an address-space limit, clients exporting all at once get the tree or a 503 (busy, too
// large, out of memory: the same for every format), never a failure, and the server stays up.
TEST_F(Hostile, ExportsUnderAnAddressSpaceLimitAreServedOrRefused)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
#else
    LimitedServer limited(*this, 300, 400l << 20); // room for a few of its exports, not for all at once
    ASSERT_GT(limited.port(), 0);
    std::vector<std::thread> clients;
    std::vector<int> statuses(4, -1);
    const char *paths[] = {"/api/export.glb?lod=8&impostor=1", "/api/export.obj", "/api/mesh.glb?lod=4",
                           "/api/export.glb?compress=1&lod=8"};
    for (int k = 0; k < 4; ++k)
        clients.emplace_back([&, k] {
            auto r = limited.client().Get(paths[k]);
            statuses[k] = r ? r->status : 0;
        });
    for (std::thread &t : clients)
        t.join();
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(statuses[k] == 200 || statuses[k] == 503) << paths[k] << ": " << statuses[k];
    auto p = limited.client().Get("/api/progress");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->status, 200);
    EXPECT_TRUE(limited.end());
#endif
}

// An export that runs out of memory part way answers 503, as every request does, whatever its
// format.
TEST_F(Hostile, AnExportOutOfMemoryIs503WhateverTheFormat)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
#else
    // Priced against 64 GB: the limit on the address space stops them, not the price. Room for
    // a connection's thread and its request, not for the tree's files.
    LimitedServer limited(*this, 1000, 24l << 20);
    ASSERT_GT(limited.port(), 0);
    for (const char *path : {"/api/mesh.glb", "/api/export.glb?lod=4"}) {
        auto r = limited.client().Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 503) << path;
    }
    // The OBJ is written a megabyte at a time: it may fit where the GLB does not.
    auto obj = limited.client().Get("/api/export.obj");
    ASSERT_TRUE(obj);
    EXPECT_TRUE(obj->status == 200 || obj->status == 503) << obj->status;
    EXPECT_EQ(limited.client().Get("/api/progress")->status, 200);
    EXPECT_TRUE(limited.end());
#endif
}

// The export folders a killed server left under the system's temporary folder are removed
// when the next server starts; a running server's are not.
TEST_F(Hostile, ExportFoldersOfAServerThatIsGoneAreSwept)
{
    PresetFolder temporary;
    const char *before = std::getenv("TMPDIR");
    const std::string kept = before ? before : "";
    setenv("TMPDIR", temporary.path.c_str(), 1);
    const pid_t gone = fork(); // a process number nobody has any more
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    const std::string dead = temporary.file("ramulon-serve-" + std::to_string(gone) + "-0");
    const std::string alive = temporary.file("ramulon-serve-" + std::to_string(getpid()) + "-999");
    for (const std::string &folder : {dead, alive}) {
        std::filesystem::create_directory(folder);
        std::ofstream(folder + "/tree.obj") << "v 0 0 0\n";
    }
    start();
    if (before)
        setenv("TMPDIR", kept.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_FALSE(std::filesystem::exists(dead));
    EXPECT_TRUE(std::filesystem::exists(alive + "/tree.obj"));
}

// ---- connections and headers

TEST_F(Hostile, HeadersBeyondTheLimitsAre431)
{
    start();
    const std::string line = "GET /api/progress HTTP/1.1\r\nHost: " + host + "\r\n";
    std::string many = line;
    for (int k = 0; k < 20000; ++k)
        many += "X-Header-" + std::to_string(k) + ": value\r\n";
    std::string answer = raw(many + "\r\n");
    EXPECT_EQ(status_of(answer), 431);
    EXPECT_NE(answer.find("more than 100 headers"), std::string::npos);
    EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << "one answer";

    answer = raw(line + "X-Big: " + std::string(64 * 1024, 'x') + "\r\n\r\n");
    EXPECT_EQ(status_of(answer), 431);
    EXPECT_NE(answer.find("larger than 32 KB"), std::string::npos);

    // 90 headers of a kilobyte less are a request like any other.
    std::string fine = line;
    for (int k = 0; k < 90; ++k)
        fine += "X-Header-" + std::to_string(k) + ": " + std::string(300, 'v') + "\r\n";
    EXPECT_EQ(status_of(raw(fine + "Connection: close\r\n\r\n")), 200);

    // In process, as the fuzzer reaches the handlers.
    EXPECT_EQ(status_of(server->answer(many + "\r\n")), 431);
}

TEST_F(Hostile, AMalformedRequestIsAnsweredOnce)
{
    start();
    const std::string answer = raw("NONSENSE\r\n\r\nMORE NONSENSE\r\nAND MORE\r\n\r\n");
    EXPECT_EQ(status_of(answer), 400);
    EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;
}

// The HTTP fuzzer's kept inputs, through the handlers as a connection passes them: each gets one
// HTTP answer at most (headers beyond the limits 431), and the progress is answered after each.
TEST_F(Hostile, KeptHttpInputsAreAnsweredOnce)
{
    start();
    const std::string progress = "GET /api/progress HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(std::string(RAMULON_SOURCE_DIR) + "/fuzz/corpus/fuzz_http"))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    for (const std::filesystem::path &file : files) {
        std::ifstream in(file, std::ios::binary);
        std::string request((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The inputs name the fuzzer's server; this one listens elsewhere.
        for (std::size_t at; (at = request.find("127.0.0.1:8080")) != std::string::npos;)
            request.replace(at, 14, host);
        const std::string answer = server->answer(request);
        EXPECT_TRUE(answer.empty() || answer.rfind("HTTP/1.1 ", 0) == 0) << file;
        EXPECT_EQ(answer.find("HTTP/1.1 ", 1), std::string::npos) << file;
        const std::string name = file.filename().string();
        if (name == "many_headers" || name == "long_header") {
            EXPECT_EQ(status_of(answer), 431) << file;
        }
        EXPECT_EQ(status_of(server->answer(progress)), 200) << file;
    }
}

// Slow clients that fill every connection give way: the page's requests are answered.
TEST_F(Hostile, SlowClientsFillingEveryConnectionMakeRoomForThePage)
{
    serve::ConnectionLimits limits;
    limits.connections = 16;
    limits.headers = std::chrono::milliseconds(120000);
    limits.gap = std::chrono::milliseconds(120000);
    start(limits);
    const std::vector<int> slow = slow_clients(24);
    ASSERT_EQ(slow.size(), 24u);
    for (int k = 0; k < 10; ++k) {
        auto r = client().Get("/api/progress");
        ASSERT_TRUE(r) << "poll " << k;
        EXPECT_EQ(r->status, 200) << "poll " << k;
    }
    for (int fd : slow)
        close(fd);
}

// A large tree's longest step, writing the mesh, shows a bar of its own.
TEST_F(Hostile, WritingTheMeshHasItsOwnProgress)
{
    start();
    httplib::Client c = client();
    ASSERT_TRUE(leafy_in_manual(20000));
    std::atomic<bool> done{false};
    std::thread building([&] {
        auto r = client().Post("/api/build", "{}", "application/json");
        EXPECT_TRUE(r && r->status == 200);
        done = true;
    });
    json step;
    while (!done && step.is_null()) {
        auto p = client().Get("/api/progress");
        ASSERT_TRUE(p);
        const json body = json::parse(p->body);
        if (body.contains("step"))
            step = body["step"];
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    building.join();
    ASSERT_FALSE(step.is_null()) << "the writing was never seen";
    EXPECT_EQ(step["title"], "Writing the mesh...");
    EXPECT_GT(step["done"].get<std::size_t>(), 0u);
    EXPECT_LE(step["done"].get<std::size_t>(), step["total"].get<std::size_t>());
    EXPECT_FALSE(json::parse(client().Get("/api/progress")->body).contains("step"));
}

// `ramulon serve` in a process of its own, with the leafy preset applied at this many branches
// and "Refresh" manual.
class ServeProcess {
public:
    explicit ServeProcess(int branch_count)
    {
        std::filesystem::copy_file(std::string(RAMULON_SOURCE_DIR) + "/samples/presets/leafy.preset",
                                   shelf.file("leafy.preset"));
        std::string line;
        pid = start_serve_process(shelf.path, line);
        const std::size_t colon = line.rfind(':');
        port = colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
        if (pid < 0 || port <= 0)
            return;
        httplib::Client c = client();
        ready = c.Post("/api/shelf/apply", json{{"name", "leafy"}}.dump(), "application/json")->status == 200 &&
                c.Post("/api/set", json{{"id", refresh}, {"value", 0}}.dump(), "application/json")->status == 200 &&
                c.Post("/api/set", json{{"id", branches}, {"value", branch_count}}.dump(), "application/json")
                        ->status == 200;
    }
    httplib::Client client() const
    {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(std::chrono::seconds(300));
        return c;
    }
    // Runs the request on a thread of its own; its status lands in status (0: no answer).
    std::thread request(const std::string &method, const std::string &path, std::atomic<int> &status,
                        std::atomic<bool> &ended) const
    {
        return std::thread([this, method, path, &status, &ended] {
            httplib::Client c = client();
            auto r = method == "POST" ? c.Post(path, "{}", "application/json") : c.Get(path);
            status = r ? r->status : 0;
            ended = true;
        });
    }
    // Polls the progress until the flag is on; false when the request that would turn it on ended
    // first.
    bool wait_for(const char *flag, const std::atomic<bool> &ended) const
    {
        httplib::Client c = client();
        while (!ended) {
            auto p = c.Get("/api/progress");
            if (p && json::parse(p->body)[flag] == true)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // Sends SIGTERM and waits for the process: its exit code, or -1 when a signal ended it.
    int stop()
    {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~ServeProcess()
    {
        if (pid > 0)
            stop();
    }

    PresetFolder shelf;
    pid_t pid = -1;
    int port = 0;
    bool ready = false;
};

// SIGTERM during a long build ends the command between two of the build's steps, not after it.
TEST(ServeStop, SigtermStopsARunningBuild)
{
    ServeProcess serving(20000);
    ASSERT_TRUE(serving.ready);
    std::atomic<int> build_status{-1};
    std::atomic<bool> ended{false};
    std::thread building = serving.request("POST", "/api/build", build_status, ended);
    const bool running = serving.wait_for("building", ended);
    const int code = serving.stop();
    building.join();
    ASSERT_TRUE(running) << "the build ended before it was seen running";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(build_status, 0); // the build never answered: the process ended in its middle
}

// SIGTERM during an export gives the export up at its next step: the command does not wait for
// it, and its client gets no file.
TEST(ServeStop, SigtermStopsARunningExport)
{
    ServeProcess serving(1000);
    ASSERT_TRUE(serving.ready);
    ASSERT_EQ(serving.client().Post("/api/build", "{}", "application/json")->status, 200);
    std::atomic<int> export_status{-1};
    std::atomic<bool> ended{false};
    std::thread exporting = serving.request("GET", "/api/export.glb?lod=8&impostor=1", export_status, ended);
    const bool running = serving.wait_for("exporting", ended);
    const int code = serving.stop();
    exporting.join();
    ASSERT_TRUE(running) << "the export ended before it was seen running";
    EXPECT_EQ(code, 0);
    EXPECT_NE(export_status, 200);
}

} // namespace
} // namespace ramulon
