// A real terminal for tests: a shell script run in a tmux server of its own
// with one pane of 80 x 25 cells (UTF-8), its screen and cursor read back.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "testkit.h"

namespace kit {

struct term {
    scratch home;  // the server's socket and configuration
    bool up = false;

    static bool present() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

    std::string tmux(const std::string& args) const
    {
        return popenread("LANG=C.UTF-8 tmux -u -S " + shq(home / "sock") + " " + args + " 2>/dev/null");
    }

    // Runs script (lines for sh) in dir, or in the test's directory.  When
    // the script ends the pane's title says so and the pane lives on (a dead
    // pane would not report the cursor as left).
    bool start(const std::string& script, const std::string& dir = {})
    {
        spit(home / "conf", "set -g status off\n");
        spit(home / "run.sh", script + "\nprintf '\\033]2;ended\\007'\nexec sleep 60\n");
        std::string c = "LANG=C.UTF-8 tmux -u -S " + shq(home / "sock") + " -f " + shq(home / "conf") +
                        " new-session -d -x 80 -y 25" + (dir.empty() ? "" : " -c " + shq(dir)) + " " +
                        shq("sh " + shq(home / "run.sh"));
        up = std::system(c.c_str()) == 0;
        return up;
    }

    ~term()
    {
        if (up)
            tmux("kill-server");
    }

    // the screen as rows of text (attrs: with the terminal's attributes)
    std::string screen(bool attrs = false) const { return tmux(std::string("capture-pane -p") + (attrs ? " -e" : "")); }
    std::vector<std::string> rows(bool attrs = false) const
    {
        std::vector<std::string> r;
        std::stringstream s(screen(attrs));
        std::string line;
        while (std::getline(s, line))
            r.push_back(line);
        return r;
    }
    std::string row(size_t i) const
    {
        auto r = rows();
        return i < r.size() ? r[i] : "";
    }

    std::string show(const std::string& fmt) const
    {
        std::string s = tmux("display -p " + shq(fmt));
        while (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }
    std::string cursor() const { return show("#{cursor_x} #{cursor_y}"); }
    bool cursorshown() const { return show("#{cursor_flag}") == "1"; }
    bool ended() const { return show("#{pane_title}") == "ended"; }

    void keys(const std::string& k) const { tmux("send-keys " + k); }

    // waits (up to limit seconds) until the screen shows text
    bool showing(const std::string& text, int limit = 15) const
    {
        return waituntil([&] { return screen().find(text) != std::string::npos; }, limit);
    }
    bool waitend(int limit = 15) const
    {
        return waituntil([&] { return ended(); }, limit);
    }
};

}  // namespace kit
