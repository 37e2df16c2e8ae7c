// The lookup service under load: the server in this process over an
// archive, CLIENTS clients on kept-alive connections each searching exact
// serials of notes FIRST..FIRST+COUNT-1 (generated, as
// quorlin-archive-benchdata writes them) for SECONDS seconds; every search
// is audited before it is answered.
//   quorlin-server-bench DB SECONDS CLIENTS FIRST COUNT
// Prints "searches/s p99_ms searches audited", one line.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Archive.h"
#include "Credentials.h"
#include "SampleWriter.h"
#include "Server.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s DB SECONDS CLIENTS FIRST COUNT\n", argv[0]);
    return 2;
  }
  const std::string db = argv[1];
  const int seconds = std::atoi(argv[2]), clients = std::atoi(argv[3]);
  const uint64_t first = std::strtoull(argv[4], nullptr, 10), count = std::strtoull(argv[5], nullptr, 10);
  std::string error;
  {
    // The block closes this handle before the server opens the same database.
    std::unique_ptr<TArchive> archive = OpenArchive(db, TOpenMode::Existing, error);
    if (!archive) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    bool added = false, removed = false;
    // An account left by an earlier run is removed first, so that the password the clients send
    // below is the one stored. Whether there was one to remove makes no difference, so only a
    // failed call stops the run.
    if (!archive->RemoveAccount("bench", removed) ||
        !archive->AddAccount({"bench", "clerk", HashPassword("bench-password"), 0}, added)) {
      std::fprintf(stderr, "%s\n", archive->Error().c_str());
      return 1;
    }
  }
  // Counts the search entries of the bench account through a handle of its own, opened anew at
  // each call; an archive that does not open counts as 0.
  auto audited = [&] {
    std::unique_ptr<TArchive> archive = OpenArchive(db, TOpenMode::Existing, error);
    int64_t n = 0;
    TAuditQuery q;
    q.user = "bench";
    if (archive) {
      (void)archive->Audit(q, [&](const TAuditEntry& e) {
        n += e.action == "search";
        return true;
      });
    }
    return n;
  };
  // The log may hold searches of earlier runs, so only the difference is printed: 500 before and
  // 1700 after give 1200.
  const int64_t auditedBefore = audited();

  TServerOptions o;
  o.db = db;
  // Port 0 has the system pick a free one, which the clients ask of server.Port().
  o.port = 0;
  o.threads = clients * 2;
  TServer server(o);
  if (!server.Start(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::atomic<bool> stop{false}, failed{false};
  // One list per client, sized before any thread starts: each thread appends only to its own, so
  // no lock is needed, and they are read after the joins.
  std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", server.Port());
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      const auto login = client.Post("/api/login", R"({"user":"bench","password":"bench-password"})",
                                     "application/json");
      if (!login || login->status != 200) {
        failed = true;
        // A client that could not log in still counts as ready, or the others and the main thread
        // would wait for it for ever.
        ++ready;
        return;
      }
      const std::string cookie = login->get_header_value("Set-Cookie");
      // Only the name=value part goes back to the server: "a=b; Path=/" becomes "a=b".
      const httplib::Headers headers{{"Cookie", cookie.substr(0, cookie.find(';'))}};
      // A fixed seed for each client, 1 for the first and 7920 for the second, so they search
      // different sequences that repeat from run to run.
      std::mt19937_64 random(static_cast<uint64_t>(c) * 7919 + 1);
      ++ready;
      while (ready.load() < clients) std::this_thread::yield();
      while (!stop.load()) {
        // Made before the clock is read, so its cost stays out of the latency. FIRST 1000 and
        // COUNT 500 give notes 1000 to 1499; COUNT is a divisor and must not be 0.
        const std::string serial =
            GeneratedNote(TVariant::Standard, first + random() % count).serial;
        const auto t0 = std::chrono::steady_clock::now();
        const auto res =
            client.Get("/api/find", {{"pattern", serial}, {"reason", "benchmark"}}, headers);
        const auto t1 = std::chrono::steady_clock::now();
        if (!res || res->status != 200 ||
            nlohmann::json::parse(res->body).value("total", 0) < 1) {
          failed = true;
          return;
        }
        latencies[static_cast<size_t>(c)].push_back(
            std::chrono::duration<double, std::milli>(t1 - t0).count());
      }
    });
  }
  while (ready.load() < clients) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (std::thread& t : threads) t.join();
  // Read after the joins, since searches under way at the stop are still finished and counted.
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  server.Stop();
  if (failed) {
    std::fprintf(stderr, "a search failed\n");
    return 1;
  }
  std::vector<double> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  if (all.empty()) return 1;
  // Of 200 sorted latencies this takes index 198, the second longest.
  const double p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  std::printf("%.0f %.1f %zu %lld\n", static_cast<double>(all.size()) / elapsed, p99, all.size(),
              static_cast<long long>(audited() - auditedBefore));
  return 0;
}
