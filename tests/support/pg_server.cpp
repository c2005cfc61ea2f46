/*
 * Makes, runs and removes a PostgreSQL server in a temporary directory. The constructor settles
 * the binaries and the user, fills the data folder from a shared copy or by initdb, writes the
 * access rules if there is a network, and only then starts the server and waits until it answers.
 * A step that fails leaves its reason in why_ and pid_ at -1, which is what available() goes by.
 * The helpers in the unnamed namespace fork the children and collect their exit codes.
 */
#include "support/pg_server.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

#include "recfile/record_file.h"
#include "recfile/server_place.h"
#include "support/netns.h"

namespace parcelo::testing {

Status name_server_in(const std::filesystem::path& dir, const ServerPlace& place) {
  Status st;
  {
    // The braces end the DataDirectory before the place is written into the file it made.
    DataDirectory files(dir);  // the SQLite files: only FED_CTL.DAT is made
    st = install_data_file(files, fed_ctl_file());
  }
  return st.ok() ? write_server_place(dir / "FED_CTL.DAT", place) : st;
}

namespace {

namespace fs = std::filesystem;

// The newest installed server's binaries (Debian keeps one folder per version).
fs::path server_binaries() {
  std::vector<fs::path> found;
  // With an error code a missing folder gives an empty loop instead of an exception.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec))
    if (fs::exists(e.path() / "bin" / "postgres")) found.push_back(e.path() / "bin");
  if (found.empty()) return {};
  // Compared as numbers, since as text "9.6" would sort after "15".
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    return std::stoi(a.parent_path().filename()) < std::stoi(b.parent_path().filename());
  });
  return found.back();
}

// Starts `args` as uid/gid (when we are root) with its output in `log`,
// inside network namespace `netns` when one is named.
// `tied`: the process ends when this one does.
pid_t spawn(const std::vector<std::string>& args, uid_t uid, gid_t gid, const fs::path& log,
            bool tied, const std::string& netns = "") {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Taken before the fork: if the parent dies before the child has set its death signal, getppid()
  // no longer matches and the child exits.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
  }
  // Before the change of user, which takes the right to enter it.
  if (!netns.empty() && !enter_netns(netns).ok()) _exit(124);
  // Groups go first and the user last, because after setuid the process may no longer change its
  // groups.
  if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
    _exit(126);
  // Set after the change of user, which clears it.
  if (tied && (prctl(PR_SET_PDEATHSIG, SIGQUIT) != 0 || getppid() != parent)) _exit(125);
  execv(argv[0], argv.data());
  // _exit keeps the child from running the exit handlers and static destructors it shares with the
  // test program. The codes tell the steps apart: 124 namespace, 125 tie to the parent, 126 user,
  // 127 exec.
  _exit(127);
}

int wait_exit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal gives 128 plus its number, as in a shell: SIGKILL, 9, gives 137, so
  // it never passes for success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

PgServer& PgServer::shared() {
  static PgServer server{Settings{}};
  // The full test command installs the server: there a server case that
  // skipped would pass without having run.
  const char* need = std::getenv("PARCELO_TEST_SERVER");
  if (!server.available() && need && std::string_view(need) == "required") {
    std::fprintf(stderr, "the test server is required here and did not start: %s\n",
                 server.why().c_str());
    std::exit(1);
  }
  return server;
}

std::unique_ptr<PgServer> PgServer::on_network(const Network& net) {
  return own({net, false});
}

std::unique_ptr<PgServer> PgServer::own(Settings settings) {
  // The constructor is private, so make_unique could not call it.
  return std::unique_ptr<PgServer>(new PgServer(std::move(settings)));
}

PgServer::PgServer(Settings settings) : net_(std::move(settings.net)), durable_(settings.durable) {
  owner_ = getpid();
  bin_ = server_binaries();
  if (bin_.empty()) {
    why_ = "no PostgreSQL server under /usr/lib/postgresql (tools/install-deps test)";
    return;
  }
  if (geteuid() == 0) {
    const passwd* pw = getpwnam("nobody");
    if (!pw) {
      why_ = "running as root and there is no user nobody to run the server as";
      return;
    }
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
  } else {
    uid_ = geteuid();
    gid_ = getegid();
  }
  // mkdtemp writes the chosen name over the X's, so it needs a string of its own to change.
  std::string tmpl = (fs::temp_directory_path() / "parcelo-pg-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    why_ = "mkdtemp failed";
    return;
  }
  dir_ = tmpl;
  if (chown(dir_.c_str(), uid_, gid_) != 0) {
    why_ = "cannot give " + dir_.string() + " to the server's user";
    return;
  }
  if (!copy_of_initdb() && !initdb(dir_ / "data")) return;
  // The rules file lies in the data folder and is read when the server starts, so this stands
  // between the two.
  if (net_ && !allow_subnet()) return;
  start();
}

bool PgServer::initdb(const fs::path& data) {
  const fs::path log = dir_ / "initdb.log";
  const pid_t init = spawn({(bin_ / "initdb").string(), "-D", data.string(), "-U", "parcelo", "-A",
                            "trust", "-E", "UTF8", "--locale=C", "--no-sync"},
                           uid_, gid_, log, false);
  if (init >= 0 && wait_exit(init) == 0) return true;
  why_ = "initdb failed, see " + log.string();
  return false;
}

// The data made by one initdb per build tree and server version, copied:
// initdb is most of a test program's start, and every test case is a
// program run of its own. False when it cannot be had (then initdb).
bool PgServer::copy_of_initdb() {
  // Binaries in /usr/lib/postgresql/15/bin give the folder name pg-initdb-15.
  const fs::path made = fs::path(PARCELO_BINARY).parent_path() /
                        ("pg-initdb-" + bin_.parent_path().filename().string());
  const int lock =
      open((made.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) return false;
  std::error_code ec;
  // Held until close(lock), so programs starting together wait here while one makes the data, and
  // none copies it half made.
  bool ok = flock(lock, LOCK_EX) == 0;
  if (ok && !fs::is_directory(made, ec)) {
    // Built under another name and renamed last, so a folder called `made` is complete. What an
    // interrupted run left in .new is removed first.
    const fs::path fresh = made.string() + ".new";
    fs::remove_all(fresh, ec);
    ok = mkdir(fresh.c_str(), 0700) == 0 && chown(fresh.c_str(), uid_, gid_) == 0 &&
         initdb(fresh) && rename(fresh.c_str(), made.c_str()) == 0;
  }
  const fs::path data = dir_ / "data";
  if (ok) fs::copy(made, data, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  // The copies belong to whoever runs the test, and the server's user must own them. lchown
  // changes a symlink itself, not what it points to.
  ok = ok && !ec && lchown(data.c_str(), uid_, gid_) == 0;
  for (auto it = fs::recursive_directory_iterator(data, ec); ok && !ec && it != fs::end(it);
       it.increment(ec))
    ok = lchown(it->path().c_str(), uid_, gid_) == 0;
  close(lock);
  // initdb refuses a folder that has files in it, so a partial copy must go before the caller
  // falls back to it.
  if (!ok) fs::remove_all(data, ec);
  return ok;
}

PgServer::~PgServer() {
  if (getpid() != owner_) return;
  // The server has to be gone before its directory is removed.
  stop();
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

// Replaces initdb's rules: the socket as before, and over TCP only the
// test's role from the test's subnet.
bool PgServer::allow_subnet() {
  const fs::path hba = dir_ / "data" / "pg_hba.conf";
  {
    std::ofstream out(hba, std::ios::trunc);
    // A connection that matches no line is refused, which keeps out other roles and other subnets
    // over TCP.
    out << "local all all trust\nhost all parcelo " << net_->subnet << " trust\n";
    if (!out.flush()) {
      why_ = "cannot write " + hba.string();
      return false;
    }
  }
  if (chown(hba.c_str(), uid_, gid_) != 0) {
    why_ = "cannot give " + hba.string() + " to the server's user";
    return false;
  }
  return true;
}

bool PgServer::start() {
  const fs::path log = dir_ / "server.log";
  // An empty listen_addresses turns TCP off and leaves only the socket that -k puts in dir_.
  std::vector<std::string> args = {(bin_ / "postgres").string(),
                                   "-D",
                                   (dir_ / "data").string(),
                                   "-k",
                                   dir_.string(),
                                   "-c",
                                   "listen_addresses=" + (net_ ? net_->address : ""),
                                   "-c",
                                   durable_ ? "fsync=on" : "fsync=off",
                                   "-c",
                                   durable_ ? "full_page_writes=on" : "full_page_writes=off",
                                   "-c",
                                   "max_connections=300",
                                   "-c",
                                   "shared_buffers=16MB",
                                   "-c",
                                   "autovacuum=off"};  // nothing writes but the tests
  if (net_) {
    // A station cut off is noticed within seconds: its session ends and
    // with it what its connection holds.
    for (const char* setting : {"tcp_keepalives_idle=1", "tcp_keepalives_interval=1",
                                "tcp_keepalives_count=2", "tcp_user_timeout=2000"}) {
      args.push_back("-c");
      args.push_back(setting);
    }
  }
  pid_ = spawn(args, uid_, gid_, log, true, net_ ? net_->netns : "");
  if (pid_ > 0 && ready_within(60)) return true;
  // Ends a server that runs but never answered; if ready_within() already collected it, pid_ is -1
  // and this does nothing.
  stop();
  why_ = "the server did not start, see " + log.string();
  return false;
}

bool PgServer::ready_within(int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  const std::string info = conninfo();
  while (std::chrono::steady_clock::now() < until) {
    if (PQping(info.c_str()) == PQPING_OK) return true;
    int status = 0;
    // Notices a server that exited early, so a bad start fails at once instead of after the full
    // wait. The pid is collected here and must be forgotten, as the system may reuse it.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void PgServer::stop() {
  // Also keeps kill() from getting -1, which would signal every process it may.
  if (pid_ <= 0) return;
  kill(pid_, SIGINT);  // fast shutdown: sessions are ended, nothing is lost
  // Waiting for the exit lets restart() open the same data folder without meeting the old server.
  wait_exit(pid_);
  pid_ = -1;
}

bool PgServer::restart() {
  stop();
  return start();
}

std::string PgServer::conninfo() const {
  // libpq takes a host that begins with a slash as the folder of a Unix socket.
  return "host=" + dir_.string() + " dbname=postgres user=parcelo";
}

std::string PgServer::tcp_conninfo() const {
  return net_ ? "host=" + net_->address + " port=5432 dbname=postgres user=parcelo" : "";
}

std::string PgServer::fresh_schema() {
  // Process 4711 gets t4711_1, then t4711_2; the leading letter makes it a name SQL accepts
  // without quotes.
  return "t" + std::to_string(getpid()) + "_" + std::to_string(++schemas_);
}

std::string PgServer::query(const std::string& sql) const {
  PGconn* c = PQconnectdb(conninfo().c_str());
  std::string out;
  if (PQstatus(c) != CONNECTION_OK) {
    out = std::string("ERROR: ") + PQerrorMessage(c);
  } else {
    PGresult* r = PQexec(c, sql.c_str());
    const ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
      out = std::string("ERROR: ") + PQresultErrorMessage(r);
    } else if (st == PGRES_TUPLES_OK && PQntuples(r) > 0) {
      // The value points into the result, so it is copied before PQclear. An SQL NULL comes out as
      // "" too.
      out = PQgetvalue(r, 0, 0);
    }
    PQclear(r);
  }
  // Needed after a failed connection as well, since PQconnectdb still hands back an object to
  // free.
  PQfinish(c);
  return out;
}

}  // namespace parcelo::testing
