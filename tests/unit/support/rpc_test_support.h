// Test helpers for the HTTP client tests: capture of standard error and
// the scripted HTTP server of tests/integration/lib run as a child process.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <jansson.h>

extern char **environ;

// Collects everything written to standard error (applog and the verbose
// trace) between construction and text().
class stderr_capture {
public:
    stderr_capture()
    {
        fflush(stderr);
        saved_ = dup(2);
        tmp_ = tmpfile();
        dup2(fileno(tmp_), 2);
    }
    ~stderr_capture() { restore(); if (tmp_) fclose(tmp_); }
    std::string text()
    {
        restore();
        std::string s;
        rewind(tmp_);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, tmp_)) > 0)
            s.append(buf, n);
        return s;
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    int saved_ = -1;
    FILE *tmp_ = nullptr;
};

// Runs tests/integration/lib/scripted_http.py with a list of replies.
class scripted_server {
public:
    explicit scripted_server(const std::string &replies_json, bool tls = false)
    {
        tls_ = tls;
        char dir[] = "/tmp/jrpcXXXXXX";
        dir_ = mkdtemp(dir);
        std::ofstream(dir_ + "/script.json") << replies_json;
        int out[2];
        if (pipe(out))
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::string script = OREHOUND_SOURCE_DIR "/tests/integration/lib/scripted_http.py";
        std::string sfile = dir_ + "/script.json", lfile = dir_ + "/log.jsonl";
        const char *argv[] = {"python3", script.c_str(), "--script", sfile.c_str(),
                              "--log", lfile.c_str(), tls ? "--tls" : nullptr, nullptr};
        // Whatever the test thread blocks or ignores, the server must end on
        // the destructor's SIGTERM.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, term;
        sigemptyset(&none);
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &term);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        posix_spawnp(&pid_, "python3", &fa, &attr, const_cast<char **>(argv), environ);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        // The first line that is a number is the port; anything else a
        // wrapper around python3 may print comes before it. The pipe stays
        // open so that the server never writes into a closed one.
        out_ = fdopen(out[0], "r");
        char line[256];
        while (out_ && fgets(line, sizeof line, out_)) {
            char *end;
            long port = strtol(line, &end, 10);
            if (end != line && (*end == '\n' || *end == '\0') && port > 0) {
                port_ = static_cast<int>(port);
                break;
            }
            fprintf(stderr, "scripted server said: %s", line);
        }
        if (!port_)
            fprintf(stderr, "scripted server did not start\n");
    }
    ~scripted_server()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_)
            fclose(out_);
        unlink((dir_ + "/script.json").c_str());
        unlink((dir_ + "/log.jsonl").c_str());
        rmdir(dir_.c_str());
    }
    int port() const { return port_; }
    std::string url(const char *path = "/") const
    {
        return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The requests received so far, as an array of {method, path, headers, body}.
    json_t *requests() const
    {
        json_t *arr = json_array();
        std::ifstream in(dir_ + "/log.jsonl");
        std::string line;
        while (std::getline(in, line))
            json_array_append_new(arr, json_loads(line.c_str(), 0, nullptr));
        return arr;
    }

private:
    std::string dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    FILE *out_ = nullptr;
    bool tls_ = false;
};
