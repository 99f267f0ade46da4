// `ramulon serve` against hostile pages and careless clients: requests from other sites and for
// other hosts, methods an address does not take, clients that send slowly or all at once, and
// builds that fail or run out of memory. The server must refuse what it must not do and never
// stop answering.
#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "serve/guard.h"
#include "serve/server.h"
#include "support/child_process.h"
#include "support/panel_session.h"

namespace ramulon {
namespace {

using json = nlohmann::json;

constexpr unsigned long branches = 32770, refresh = 32800, crookedness = 32772;

// ---- the guard alone

struct Case {
    const char *method, *path, *host, *origin, *referer, *type;
    int status; // 0: let through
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
    };
    for (const Case &c : cases) {
        const auto refused =
            serve::refusal({c.method, c.path, c.host, c.origin, c.referer, c.type}, served);
        EXPECT_EQ(refused ? refused->status : 0, c.status)
            << c.method << " " << c.path << " Host: " << c.host << " Origin: " << c.origin
            << " Referer: " << c.referer << " Content-Type: " << c.type;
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
        EXPECT_FALSE(serve::refusal({"GET", "/", host, "", "", ""}, loopback)) << host; // port 80 implied
        EXPECT_FALSE(serve::refusal({"GET", "/", std::string(host) + ":80", "", "", ""}, loopback)) << host;
    }
    // Every interface: the machine's own names, never another's.
    const serve::ServedNames any = serve::served_names("0.0.0.0", 8080);
    EXPECT_FALSE(serve::refusal({"GET", "/", "127.0.0.1:8080", "", "", ""}, any));
    EXPECT_FALSE(serve::refusal({"GET", "/", "localhost:8080", "", "", ""}, any));
    EXPECT_TRUE(serve::refusal({"GET", "/", "evil.example:8080", "", "", ""}, any));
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
protected:
    void SetUp() override
    {
        std::signal(SIGPIPE, SIG_IGN);
        options.tool.plugin = std::string(RAMULON_MODULE_DIR) + "/RamulonVE11.so";
        options.port = 0;
        options.shelf = shelf.path;
        options.web = shelf.path + "/no-page-here";
        options.samples = std::string(RAMULON_SOURCE_DIR) + "/samples";
    }
    void start(const serve::ConnectionLimits &limits = {})
    {
        server = std::make_unique<serve::ServeServer>();
        server->set_limits(limits);
        ASSERT_EQ(server->start(options), "");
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
    std::vector<int> slow;
    for (int k = 0; k < 16; ++k) {
        const int fd = connect_to(server->port());
        ASSERT_GE(fd, 0);
        send(fd, "GET /api/state HTTP/1.1\r\nX", 26, MSG_NOSIGNAL);
        slow.push_back(fd);
    }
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
    std::thread building([this] {
        auto r = client().Post("/api/build", "{}", "application/json");
        EXPECT_TRUE(r && r->status == 200);
    });
    // Wait for the build to be under way.
    bool seen = false;
    for (int k = 0; k < 2000 && !seen; ++k) {
        auto p = client().Get("/api/progress");
        seen = p && json::parse(p->body)["building"] == true;
        if (!seen)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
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
        ADD_FAILURE() << "the build was never seen running";
    }
    building.join();
}

// An address-space limit makes the build and the exports after it run out of memory: the
// server answers (503 at worst) and stays up, and the failed build leaves no mesh behind.
TEST_F(Hostile, OutOfMemoryNeverEndsTheServer)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
#else
    const int code = in_child([this] {
        mallopt(M_ARENA_MAX, 1); // no thread keeps an arena of address space in reserve
        start();
        if (!server)
            return 10;
        httplib::Client c = client();
        // The leafy tree with the most branches the slider gives needs far more than is left.
        if (!leafy_in_manual(2000))
            return 11;
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        std::string statm;
        {
            std::ifstream in("/proc/self/statm");
            std::getline(in, statm);
        }
        const unsigned long pages = std::strtoul(statm.c_str(), nullptr, 10);
        limit.rlim_cur = pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) + 16ul * 1024 * 1024;
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            return 13;
        for (int k = 0; k < 3; ++k) {
            auto b = c.Post("/api/build", "{}", "application/json");
            if (b && b->status == 200 && json::parse(b->body)["build"]["error"].is_null())
                return 16; // the limit left room for the whole tree: it must not
            for (const char *path : {"/api/mesh.glb", "/api/export.obj", "/api/state"}) {
                auto r = c.Get(path);
                if (r && r->status == 200 && std::string(path) != "/api/state")
                    return 14; // an export of a failed build
            }
        }
        auto p = c.Get("/api/progress");
        return p && p->status == 200 ? 0 : 15;
    });
    EXPECT_EQ(code, 0);
#endif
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

// SIGTERM during a long build ends the command between two of the build's steps, not after it.
TEST(ServeStop, SigtermStopsARunningBuild)
{
    PresetFolder shelf;
    std::filesystem::copy_file(std::string(RAMULON_SOURCE_DIR) + "/samples/presets/leafy.preset",
                               shelf.file("leafy.preset"));
    std::string line;
    const pid_t pid = start_serve_process(shelf.path, line);
    ASSERT_GE(pid, 0);
    const std::size_t colon = line.rfind(':');
    const int port = colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
    ASSERT_GT(port, 0) << line;

    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(std::chrono::seconds(300));
    ASSERT_EQ(c.Post("/api/shelf/apply", json{{"name", "leafy"}}.dump(), "application/json")->status, 200);
    ASSERT_EQ(c.Post("/api/set", json{{"id", refresh}, {"value", 0}}.dump(), "application/json")->status, 200);
    ASSERT_EQ(c.Post("/api/set", json{{"id", branches}, {"value", 20000}}.dump(), "application/json")->status, 200);
    std::atomic<int> build_status{-1};
    std::thread building([&] {
        httplib::Client b("127.0.0.1", port);
        b.set_read_timeout(std::chrono::seconds(300));
        auto r = b.Post("/api/build", "{}", "application/json");
        build_status = r ? r->status : 0;
    });
    bool running = false;
    for (int k = 0; k < 5000 && !running; ++k) {
        auto p = c.Get("/api/progress");
        running = p && json::parse(p->body)["building"] == true;
        if (!running)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(running);
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    building.join();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "exited " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ", signal "
        << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(build_status, 0); // the build never answered: the process ended in its middle
}

} // namespace
} // namespace ramulon
