// A real terminal for tests: a program run in a detached tmux session of
// 80 x 25 cells, its screen and cursor read back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "testkit.h"

struct tmuxterm {
    std::string sock;
    std::string path;  // the server's socket, removed with it
    bool up = false;

    static bool present() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

    static std::string quote(const std::string& s) { return testkit::shq(s); }
    static std::string run(const std::string& cmd) { return testkit::popenread(cmd); }

    std::string tmux(const std::string& args) const { return run("LANG=C.UTF-8 tmux -u -L " + sock + " " + args + " 2>/dev/null"); }

    // cmd is a shell command.  When it ends the pane's title says so and the
    // pane lives on (a dead pane would not report the cursor as left).
    void start(const std::string& cmd)
    {
        std::string whole = cmd + "; printf '\\033]2;ended\\007'; exec sleep 60";
        static int n;
        sock = "tolvenka-test-" + std::to_string(getpid()) + "-" + std::to_string(n++);
        std::string c = "LANG=C.UTF-8 tmux -u -L " + sock + " -f /dev/null new-session -d -x 80 -y 25 " + quote(whole) +
                        " \\; set -g status off";
        up = std::system(c.c_str()) == 0;
        if (up)
            path = show("#{socket_path}");
    }

    ~tmuxterm()
    {
        if (!up)
            return;
        tmux("kill-server");
        if (!path.empty())
            unlink(path.c_str());
    }

    // the screen as rows of text (-e: with the terminal's attributes)
    std::string capture(bool attrs = false) const { return tmux(std::string("capture-pane -p") + (attrs ? " -e" : "")); }

    std::string row(int r) const
    {
        std::string s = capture();
        size_t at = 0;
        for (int i = 0; i < r && at != std::string::npos; i++) {
            at = s.find('\n', at);
            if (at != std::string::npos)
                at++;
        }
        if (at == std::string::npos)
            return "";
        return s.substr(at, s.find('\n', at) - at);
    }

    std::string show(const std::string& fmt) const
    {
        std::string s = tmux("display -p " + quote(fmt));
        while (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }
    std::string cursor() const { return show("#{cursor_x} #{cursor_y}"); }
    bool cursorshown() const { return show("#{cursor_flag}") == "1"; }
    bool ended() const { return show("#{pane_title}") == "ended"; }

    void keys(const std::string& k) const { tmux("send-keys " + k); }

    // waits (up to 10 s) until the screen shows the text
    bool waitfor(const std::string& text) const
    {
        for (int i = 0; i < 200; i++) {
            if (capture().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    bool waitend() const
    {
        for (int i = 0; i < 200; i++) {
            if (ended())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};
