// tolvenka-edit with real editors: shell scripts as EDITOR, a second edit
// at once, and the question at a real terminal (tmux).
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>

#include "catkit.h"
#include "childrun.h"
#include "runbin.h"
#include "tmuxterm.h"

namespace {

using kit::scratch;
using kit::slurp;
using kit::spit;

std::string head() { return std::string(61, ' ') + "{AUTOCR}\r\n" + std::string(38, ' '); }

using catkit::mac;
using catkit::statof;

// The folder d/work with the macro file, d/tmp as TMPDIR, and the editor a
// script of d; the edit run in d/work.
struct setup {
    scratch d;
    setup(const std::string& script)
    {
        std::filesystem::create_directory(d / "work");
        std::filesystem::create_directory(d / "tmp");
        spit(d / "ed.sh", "#!/bin/sh\n" + script + "\n");
        ::chmod((d / "ed.sh").c_str(), 0755);
    }
    std::string operator/(const std::string& n) const { return d / n; }
    // the environment of an edit for a shell line
    std::string env() const
    {
        return "VISUAL= EDITOR=" + kit::shq(d / "ed.sh") + " TMPDIR=" + kit::shq(d / "tmp") + " ";
    }
    // the edit of file at the terminal t, its status shown when it ends
    bool atterminal(kit::term& t, const std::string& file) const
    {
        return t.start(env() + kit::shq(kit::bin("tolvenka-edit")) + " " + file + "; echo status=$?", d / "work");
    }
    kit::runres edit(const std::vector<std::string>& args, const std::string& editor = "",
                     const std::function<void(pid_t)>& during = {}) const
    {
        return kit::run(d / "work", args,
                        {.env = {"VISUAL=", "EDITOR=" + (editor.empty() ? d / "ed.sh" : editor), "TMPDIR=" + d / "tmp"},
                         .prog = "tolvenka-edit",
                         .during = during});
    }
};

// A clean edit is written as tolvenka A converts it, the mode kept and no
// temporary left; no change writes nothing at all; only an error the edit
// made stops the write.
TEST(EditProgram, CleanEditAndNoChange)
{
    setup s("sed -i 's/abc/a{f1}c/' \"$1\"");
    spit(s / "work/k.mac", mac(s.d, head() + "abc"));
    ::chmod((s / "work/k.mac").c_str(), 0640);
    auto r = s.edit({"k.mac"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(s / "work/k.mac"), mac(s.d, head() + "a{f1}c"));
    EXPECT_EQ(statof(s / "work/k.mac").st_mode & 07777, 0640u);
    EXPECT_EQ(kit::listing(s / "tmp"), std::set<std::string>{});
    EXPECT_EQ(kit::listing(s / "work"), std::set<std::string>{"k.mac"});

    struct stat before = statof(s / "work/k.mac");
    r = s.edit({"k.mac"}, "true");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "tolvenka-edit: k.mac: no changes made\n");
    struct stat after = statof(s / "work/k.mac");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    // an editor with arguments, through sh -c
    r = s.edit({"k.mac"}, "sed -i s/{f1}/{f2}/");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(s / "work/k.mac"), mac(s.d, head() + "a{f2}c"));

    // an error the text form had before the edit (a "{F1}" the macro holds
    // as characters) is told but stops no write
    spit(s / "work/k.mac", mac(s.d, head() + "a{F1}c"));
    r = s.edit({"k.mac"}, "sed -i s/c$/d/");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "k.mac:2:40: error: unknown key name {F1}; did you mean {f1}? (it is kept as text)\n"
                     "tolvenka-edit: k.mac: written; the errors above were in its text form before this edit\n");
    EXPECT_EQ(slurp(s / "work/k.mac"), mac(s.d, head() + "a{F1}d"));
}

// The editor is given the text form in a folder of its own, named after
// the macro file with .asc for its extension, for the user alone.
TEST(EditProgram, TheEditorsFileIsNamedAfterTheMacroAndPrivate)
{
    setup s("echo \"$(basename \"$1\") $(stat -c %a \"$1\") $(stat -c %a \"$(dirname \"$1\")\")\" >>\"$SEEN\"");
    for (const char* name : {"k.mac", "v1.2.mac"}) {
        spit(s / ("work/" + std::string(name)), mac(s.d, head() + "abc"));
        auto r = kit::run(s / "work", {name},
                          {.env = {"VISUAL=", "EDITOR=" + s / "ed.sh", "TMPDIR=" + s / "tmp", "SEEN=" + s / "seen"},
                           .prog = "tolvenka-edit"});
        EXPECT_EQ(r.status, 0) << name << r.err;
    }
    EXPECT_EQ(slurp(s / "seen"), "k.asc 600 700\nv1.2.asc 600 700\n");
}

// Errors without a terminal, or a failing editor: the macro file stays,
// status 1, and the edited text is kept in a new file, never over one.
TEST(EditProgram, WhatIsNotWrittenIsKept)
{
    setup s("sed -i 's/abc/a{F1}c/' \"$1\"");
    const std::string old = mac(s.d, head() + "abc");
    spit(s / "work/k.mac", old);
    ::chmod((s / "work/k.mac").c_str(), 0600);
    std::string work = std::filesystem::canonical(s / "work");
    auto r = s.edit({"k.mac"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(statof(s / "work/k.asc").st_mode & 077, 0u);  // as private as the macro file
    EXPECT_EQ(r.err, "k.mac:2:40: error: unknown key name {F1}; did you mean {f1}? (it is kept as text)\n"
                     "tolvenka-edit: k.mac: not written; your text is kept in " + work + "/k.asc\n");
    EXPECT_EQ(slurp(s / "work/k.mac"), old);
    EXPECT_EQ(slurp(s / "work/k.asc"), head() + "a{F1}c");
    r = s.edit({"k.mac"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kept in " + work + "/k-1.asc\n"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(s / "work/k.asc"), head() + "a{F1}c");

    r = s.edit({"k.mac"}, "sed -i s/abc/abd/ \"$1\"; exit 3; :");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tolvenka-edit: the editor failed (exit status 3)\n"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(s / "work/k-2.asc"), head() + "abd");
    EXPECT_EQ(slurp(s / "work/k.mac"), old);
    EXPECT_EQ(kit::listing(s / "tmp"), std::set<std::string>{});
}

// The file's name in a finding shows its control bytes, as the checker's
// findings do: a name may come from anyone's folder.
TEST(EditProgram, FindingsShowTheNameSafely)
{
    setup s("sed -i 's/abc/a{F1}c/' \"$1\"");
    spit(s / "work/k\033]0;x\a.mac", mac(s.d, head() + "abc"));
    auto r = s.edit({"k\033]0;x\a.mac"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("k^[]0;x^G.mac:2:40: error: unknown key name {F1}", 0), 0u) << r.err;
}

// A second edit of one file at once is refused; a file replaced by someone
// else during an edit is not written over.
TEST(EditProgram, OneEditAtATime)
{
    setup s("touch ../started; while [ ! -e ../go ]; do sleep 0.02; done; sed -i s/abc/abd/ \"$1\"");
    const std::string old = mac(s.d, head() + "abc");
    spit(s / "work/k.mac", old);
    kit::runres second;
    auto r = s.edit({"k.mac"}, "", [&](pid_t) {
        kit::waituntil([&] { return kit::exists(s / "started"); });
        second = s.edit({"k.mac"}, "true");
        spit(s / "go", "");
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(s / "work/k.mac"), mac(s.d, head() + "abd"));
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(second.err, "tolvenka-edit: k.mac: locked by another process; try again later\n");

    r = s.edit({"k.mac"}, "sed -i s/abd/abe/ \"$1\"; echo other > k.mac; :");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("k.mac: changed by someone else while it was edited\n"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(s / "work/k.mac"), "other\n");
    EXPECT_EQ(slurp(s / "work/k.asc"), head() + "abe");

    // a same-size write in place with its time set back is a change too:
    // the bytes tell it
    std::filesystem::remove(s / "work/k.asc");
    spit(s / "work/k.mac", mac(s.d, head() + "abc"));
    r = s.edit({"k.mac"}, "sed -i s/abc/abe/ \"$1\"; t=$(stat -c %y k.mac); "
                          "printf x | dd of=k.mac bs=1 seek=100 conv=notrunc status=none; touch -d \"$t\" k.mac");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("k.mac: changed by someone else while it was edited\n"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(s / "work/k.mac"), mac(s.d, head() + "xbc"));
    EXPECT_EQ(slurp(s / "work/k.asc"), head() + "abe");
}

// A new name starts from the template; what cannot be edited is refused
// before any editor runs.
TEST(EditProgram, NewNamesAndRefusals)
{
    setup s("touch ../ran; echo abc >> \"$1\"");
    auto r = s.edit({"new.mac"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(s / "work/new.mac"), mac(s.d, head() + "abc\n"));
    std::remove((s / "ran").c_str());

    std::filesystem::create_directory(s / "work/dir.mac");
    spit(s / "work/empty.mac", "");
    spit(s / "work/big.mac", std::string(65536, 'x'));
    spit(s / "work/ro.mac", mac(s.d, head() + "abc"));
    ::chmod((s / "work/ro.mac").c_str(), 0444);
    struct row {
        const char* file;
        const char* err;
    } rows[] = {
        {"dir.mac", "tolvenka-edit: dir.mac: Is a directory\n"},
        {"empty.mac", "tolvenka-edit: empty.mac: empty file\n"},
        {"big.mac", "tolvenka-edit: big.mac: File too large (65,536 bytes or more)\n"},
        {"no/such.mac", "tolvenka-edit: no/such.mac: No such file or directory\n"},
        {"ro.mac", "tolvenka-edit: ro.mac: read-only file, not edited\n"},
    };
    for (const row& w : rows) {
        r = s.edit({w.file});
        EXPECT_EQ(r.status, 2) << w.file;
        EXPECT_EQ(r.err, w.err);
    }

    // no private temporary to be had: nothing edited, nothing written elsewhere
    spit(s / "notadir", "");
    spit(s / "work/tolvenka-probe.mac", mac(s.d, head() + "abc"));
    const struct {
        std::string tmpdir;
        const char* why;
    } tmps[] = {{s / "notadir", "Not a directory"}, {"/" + std::string(5000, 't'), "File name too long"}};
    for (const auto& t : tmps) {
        r = kit::run(s / "work", {"tolvenka-probe.mac"},
                     {.env = {"VISUAL=", "EDITOR=" + s / "ed.sh", "TMPDIR=" + t.tmpdir}, .prog = "tolvenka-edit"});
        EXPECT_EQ(r.status, 2) << t.why;
        EXPECT_EQ(r.err, std::string("tolvenka-edit: tolvenka-probe.mac: no private temporary: ") + t.why + "\n");
    }
    EXPECT_FALSE(kit::exists("/tolvenka-probe.asc"));
    std::remove("/tolvenka-probe.asc");  // as a broken build would leave it
    EXPECT_FALSE(kit::exists(s / "ran"));
}

// The options: -qkey reads host commands as tolvenka -qkey does, --version
// and --help answer at once.
TEST(EditProgram, Options)
{
    setup s("cp \"$1\" ../seen");
    std::string m(100, ' ');
    m[61] = 1;
    m += std::string("\0\x41\0\x3D\x05\x0A\0\x42", 8);  // f7 f3 5 10 f8
    spit(s / "work/q.mac", m);
    auto r = s.edit({"-qkey", "q.mac"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(s / "seen"), head() + "{f7}{f3}{005}{010}{f8}");
    r = s.edit({"q.mac"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(s / "seen"), head() + "{f7}{f3}{Ctrl-E}{LF}{f8}");
    r = s.edit({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("tolvenka-edit ", 0), 0u) << r.out;
}

// While the editor runs, an interrupt or quit typed at the terminal is the
// editor's: tolvenka-edit, which gets it too, goes on.
TEST(EditProgram, InterruptsAreTheEditorsWhileItRuns)
{
    for (const char* sig : {"INT", "QUIT"}) {
        // the editor signals tolvenka-edit, found among its ancestors
        setup s(std::string("p=$PPID; while [ \"$p\" -gt 1 ] && [ \"$(cat /proc/$p/comm)\" != tolvenka-edit ]; do "
                            "p=$(cut -d' ' -f4 /proc/$p/stat); done; [ \"$p\" -gt 1 ] && kill -") +
                sig + " $p; sleep 0.1; sed -i s/abc/abd/ \"$1\"");
        spit(s / "work/k.mac", mac(s.d, head() + "abc"));
        auto r = s.edit({"k.mac"});
        EXPECT_EQ(r.status, 0) << sig << r.err;
        EXPECT_EQ(slurp(s / "work/k.mac"), mac(s.d, head() + "abd")) << sig;
    }
}

// The round-trip losses come before the editor starts.
TEST(EditProgram, LossesBeforeTheEditor)
{
    setup s("echo editor >&2; sed -i s/abc/abd/ \"$1\"");
    std::string m = mac(s.d, head() + "abc");
    m[5] = '\r';
    spit(s / "work/l.mac", m);
    auto r = s.edit({"l.mac"});
    auto lost = r.err.find("l.mac:1:6: warning: header byte 13 at offset 5");
    EXPECT_NE(lost, std::string::npos) << r.err;
    EXPECT_LT(lost, r.err.find("editor\n"));
}

// At a terminal the losses ask first: y edits, n leaves the file; other
// answers ask again.
TEST(EditProgram, TerminalAsksBeforeALossyEdit)
{
    if (!kit::term::present())
        GTEST_SKIP() << "no tmux";
    const struct {
        const char* keys;
        bool edited;
        int status;
    } rows[] = {{"y Enter", true, 0}, {"n Enter", false, 1}, {"x Enter y Enter", true, 0}};
    for (const auto& w : rows) {
        setup s("touch ../ran; sed -i s/abc/abd/ \"$1\"");
        std::string m = mac(s.d, head() + "abc");
        m[5] = '\r';
        spit(s / "work/l.mac", m);
        kit::term t;
        ASSERT_TRUE(s.atterminal(t, "l.mac"));
        ASSERT_TRUE(t.showing("Edit anyway? (y/n)")) << t.screen();
        t.keys(w.keys);
        ASSERT_TRUE(t.showing("status=" + std::to_string(w.status))) << w.keys << "\n" << t.screen();
        EXPECT_EQ(kit::exists(s / "ran"), w.edited) << w.keys;
    }
}

// At a terminal, error findings ask what now: e edits again, Q saves as it
// stands, x keeps the text and leaves the file.
TEST(EditProgram, TerminalQuestion)
{
    if (!kit::term::present())
        GTEST_SKIP() << "no tmux";
    struct row {
        const char* key;
        const char* text;  // the macro file's text form after, "" unchanged
        int status;
    } rows[] = {{"e", "a{f1}c", 0}, {"Q", "a{F1}c", 0}, {"x", "", 1}};
    for (const row& w : rows) {
        // the first run puts an error in, a second mends it
        setup s("if [ -e ../once ]; then sed -i 's/{F1}/{f1}/' \"$1\"; else touch ../once; "
                "sed -i 's/abc/a{F1}c/' \"$1\"; fi");
        const std::string old = mac(s.d, head() + "abc");
        spit(s / "work/k.mac", old);
        kit::term t;
        ASSERT_TRUE(s.atterminal(t, "k.mac"));
        ASSERT_TRUE(t.showing("What now? (e)dit again, (x) exit without saving, (Q) save anyway")) << t.screen();
        EXPECT_NE(t.screen().find("unknown key name {F1}"), std::string::npos);
        t.keys(std::string(w.key) + " Enter");
        ASSERT_TRUE(t.showing("status=" + std::to_string(w.status))) << w.key << "\n" << t.screen();
        EXPECT_EQ(slurp(s / "work/k.mac"), *w.text ? mac(s.d, head() + w.text) : old) << w.key;
    }
}

// A signal at the question leaves the macro file as it was and keeps the
// edited text where it is, saying where.
TEST(EditProgram, SignalAtTheQuestionKeepsTheText)
{
    if (!kit::term::present())
        GTEST_SKIP() << "no tmux";
    // SIGQUIT too: ignored only while the editor runs
    for (int sig : {SIGTERM, SIGQUIT}) {
        setup s("sed -i 's/abc/a{F1}c/' \"$1\"");
        const std::string old = mac(s.d, head() + "abc");
        spit(s / "work/k.mac", old);
        kit::term t;
        // in the foreground (a shell's background job ignores SIGQUIT), its
        // process id written first
        ASSERT_TRUE(t.start(s.env() + "sh -c 'echo $$ > ../pid; exec \"$0\" k.mac' " + kit::shq(kit::bin("tolvenka-edit")) +
                                "; echo status=$?",
                            s / "work"));
        ASSERT_TRUE(t.showing("What now?")) << t.screen();
        ASSERT_EQ(::kill(std::stoi(slurp(s / "pid")), sig), 0);
        ASSERT_TRUE(t.showing("status=" + std::to_string(128 + sig))) << sig << "\n" << t.screen();
        EXPECT_NE(t.screen().find("tolvenka-edit: your text is kept in " + s / "tmp/tolvenka-edit."), std::string::npos)
            << t.screen();
        EXPECT_EQ(slurp(s / "work/k.mac"), old);
        auto left = kit::listing(s / "tmp");
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(slurp(s / "tmp" + "/" + *left.begin() + "/k.asc"), head() + "a{F1}c");
    }
}

// The check knows the macro file the text came from: a character typed
// into the header on line 2 is told at its byte, as a warning that stops
// no write; on a new name there is nothing to compare.
TEST(EditProgram, HeaderCheckedAgainstTheFileAsRead)
{
    setup s("sed -i '2s/^ /Q/' \"$1\"");
    spit(s / "work/k.mac", mac(s.d, head() + "abc"));
    auto r = s.edit({"k.mac"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "k.mac:2:1: warning: header byte 62 is 81 ('Q') where the macro file has 32 (a blank)\n");
    EXPECT_EQ(slurp(s / "work/k.mac"), mac(s.d, head().replace(71, 1, "Q") + "abc"));
    r = s.edit({"new.mac"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// An edit that moves the header's bytes is an error that refuses the write,
// whatever the text's length, the text kept; an edit in place of a header
// byte, or of the keys, moves nothing and is written.
TEST(EditProgram, AHeaderThatShiftsIsNotWritten)
{
    struct row {
        std::string keys, sed;
        std::string error;  // empty: written
    };
    const std::vector<row> rows = {
        {"", "s/ *$//",
         "k.mac:2:1: error: the header's bytes move from byte 62 on: 38 bytes taken from the header shift the key "
         "stream 38 bytes earlier\n"},
        {"abc", "2s/^ //",
         "k.mac:2:38: error: the header's bytes move from byte 99 on: 1 byte taken from the header shift the key "
         "stream 1 byte earlier\n"},
        {"abc", "2s/^    /    X/",
         "k.mac:2:5: error: the header's bytes move from byte 66 on: 1 byte added to the header shift the key "
         "stream 1 byte later\n"},
        {"abc", "1s/^ //",
         "k.mac:1:61: error: the header's bytes move from byte 60 on: 1 byte taken from the header shift the key "
         "stream 1 byte earlier\n"},
        {"abc", "1s/^/X/",
         "k.mac:1:1: error: the header's bytes move from byte 0 on: 1 byte added to the header shift the key "
         "stream 1 byte later\n"},
        {"abc", "1s/{AUTOCR}//",
         "k.mac:1:62: error: the header's bytes move from byte 61 on: 1 byte taken from the header shift the key "
         "stream 1 byte earlier\n"},
        {"abc", "s/abc/abxc/", ""},
        {"abc", "2s/^ /Q/; s/abc/abcd/", ""},
    };
    for (const row& w : rows) {
        setup s("sed -i '" + w.sed + "' \"$1\"");
        const std::string old = mac(s.d, head() + w.keys);
        spit(s / "work/k.mac", old);
        auto r = s.edit({"k.mac"});
        if (w.error.empty()) {
            EXPECT_EQ(r.status, 0) << w.sed << r.err;
            EXPECT_NE(slurp(s / "work/k.mac"), old) << w.sed;
            continue;
        }
        EXPECT_EQ(r.status, 1) << w.sed;
        EXPECT_NE(r.err.find(w.error), std::string::npos) << w.sed << r.err;
        std::string work = std::filesystem::canonical(s / "work");
        EXPECT_TRUE(r.err.ends_with("tolvenka-edit: k.mac: not written; your text is kept in " + work + "/k.asc\n"))
            << r.err;
        EXPECT_EQ(slurp(s / "work/k.mac"), old) << w.sed;
    }
}

// A hangup or termination while the editor runs keeps a text that differs
// from what was handed out, and says where; one that does not differ goes.
TEST(EditProgram, SignalsWhileTheEditorRunsKeepTheEdit)
{
    // an edit in place, one that cuts the text to its first 50 bytes, none
    // (of a text of a few bytes, and of more than one read)
    struct row {
        std::string keys, script, text;
    };
    const std::vector<row> edits = {
        {"abc", "sed -i s/abc/abd/ \"$1\"; ", head() + "abd"},
        {"abc", "head -c 50 \"$1\" >../cut; cat ../cut >\"$1\"; ", head().substr(0, 50)},
        {"abc", "", ""},
        {std::string(9000, 'b'), "", ""},
    };
    for (int sig : {SIGHUP, SIGTERM})
        for (const auto& [keys, script, text] : edits) {
            const bool edited = !script.empty();
            setup s(script + "touch ../saved; exec sleep 5 </dev/null >/dev/null 2>&1");
            const std::string old = mac(s.d, head() + keys);
            spit(s / "work/h.mac", old);
            auto r = s.edit({"h.mac"}, "", [&](pid_t pid) {
                kit::waituntil([&] { return kit::exists(s / "saved"); });
                ::kill(pid, sig);
            });
            EXPECT_EQ(r.status, 128 + sig);
            EXPECT_EQ(slurp(s / "work/h.mac"), old);
            auto left = kit::listing(s / "tmp");
            if (!edited) {
                EXPECT_EQ(left, std::set<std::string>{}) << sig;
                EXPECT_EQ(r.err, "") << sig;
                continue;
            }
            ASSERT_EQ(left.size(), 1u) << sig;
            std::string kept = s / "tmp" + "/" + *left.begin() + "/h.asc";
            EXPECT_EQ(r.err, "\ntolvenka-edit: your text is kept in " + kept + "\n") << sig;
            EXPECT_EQ(slurp(kept), text);
        }
}

// Every message shows a name cleaned alike, on every path and at a
// signal: the terminal's controls (OSC 52, CSI, CR, BEL, C1) never reach it.
TEST(EditProgram, EveryMessageShowsTheNameCleaned)
{
    const std::string nm = "k\x1b]52;c;QQ==\x07\x1b[2J\r\xc2\x9b\x9b";
    const std::string shown = "k^[]52;c;QQ==^G^[[2J^M\xc2\\x9B\\x9B";
    struct row {
        std::string script;
        int sig;  // sent once the editor has saved
        int status;
    };
    const std::vector<row> rows = {
        {"sed -i s/abc/abd/ \"$1\"; touch ../saved; exec sleep 5 </dev/null >/dev/null 2>&1", SIGTERM, 128 + SIGTERM},
        {"sed -i s/abc/abd/ \"$1\"; touch ../saved; exec sleep 5 </dev/null >/dev/null 2>&1", SIGHUP, 128 + SIGHUP},
        {"sed -i s/abc/a{F1}c/ \"$1\"", 0, 1},
        {"head -c 70000 /dev/zero >> \"$1\"", 0, 1},
        {"exit 3", 0, 1},
    };
    for (const row& w : rows) {
        setup s(w.script);
        spit(s / ("work/" + nm + ".mac"), mac(s.d, head() + "abc"));
        kit::runres r = kit::run(s / "work", {nm + ".mac"},
                                 {.env = {"VISUAL=", "EDITOR=" + s / "ed.sh", "TMPDIR=" + s / "tmp", "LC_ALL=C"},
                                  .prog = "tolvenka-edit",
                                  .during = [&](pid_t pid) {
                                      if (!w.sig)
                                          return;
                                      kit::waituntil([&] { return kit::exists(s / "saved"); });
                                      ::kill(pid, w.sig);
                                  }});
        EXPECT_EQ(r.status, w.status) << w.script << r.err;
        for (char c : {'\x1b', '\a', '\r', '\x9b'})
            EXPECT_EQ(r.err.find(c), std::string::npos) << w.script << int(c) << r.err;
        EXPECT_NE(r.err.find(shown), std::string::npos) << w.script << r.err;
        auto left = kit::listing(s / "tmp");
        if (w.sig) {
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(r.err, "\ntolvenka-edit: your text is kept in " + s / "tmp" + "/" + *left.begin() + "/" + shown +
                                 ".asc\n");
        }
    }
}

// Memory that runs out once the editor has the text ends the run as not
// written, status 1, the edited text kept and named (the address space
// bound from outside while the editor runs, so that the editor is free).
TEST(EditProgram, OutOfMemoryAfterTheEditorKeepsTheText)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer maps more than any limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer maps more than any limit";
#endif
#endif
    setup s("head -c 60000 /dev/zero | tr '\\0' x >>\"$1\"; touch ../saved; while [ ! -e ../go ]; do sleep 0.02; done");
    const std::string old = mac(s.d, head() + "abc");
    spit(s / "work/k.mac", old);
    auto r = s.edit({"k.mac"}, "", [&](pid_t pid) {
        if (!kit::waituntil([&] { return kit::exists(s / "saved"); }))
            return;
        // no more than it maps now
        std::string st = slurp("/proc/" + std::to_string(pid) + "/status");
        size_t at = st.find("VmSize:");
        if (at != std::string::npos) {
            struct rlimit l = {};
            l.rlim_cur = l.rlim_max = rlim_t(std::stoul(st.substr(at + 7))) << 10;
            ::prlimit(pid, RLIMIT_AS, &l, nullptr);
        }
        spit(s / "go", "");
    });
    auto left = kit::listing(s / "tmp");
    ASSERT_EQ(left.size(), 1u) << r.err;
    std::string kept = s / "tmp" + "/" + *left.begin() + "/k.asc";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tolvenka-edit: out of memory\n\ntolvenka-edit: your text is kept in " + kept + "\n");
    EXPECT_EQ(slurp(kept), head() + "abc" + std::string(60000, 'x'));
    EXPECT_EQ(slurp(s / "work/k.mac"), old);
}

// The terminal hung up after Vim's :w (tmux's session killed): the saved
// edit stays, and standard error (a file here) says where.  The test waits
// on states, not on time: the text saved, then the program ended.
TEST(EditProgram, HangupAfterASaveInVimKeepsIt)
{
    if (!kit::term::present() || std::system("vim --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no tmux or no vim";
    setup s("");
    spit(s / "work/h.mac", mac(s.d, head() + "abc"));
    const std::string saved = head() + "abcxyz\r\n";
    pid_t pid = 0;
    {
        kit::term t;
        ASSERT_TRUE(t.start("echo $$ >../pid; VISUAL= EDITOR='vim -Nu NONE -i NONE -n' TMPDIR=" + kit::shq(s / "tmp") +
                                " exec " + kit::shq(kit::bin("tolvenka-edit")) + " h.mac 2>../err",
                            s / "work"));
        ASSERT_TRUE(t.showing("{AUTOCR}")) << t.screen();
        auto left = kit::listing(s / "tmp");
        ASSERT_EQ(left.size(), 1u);
        std::string temp = s / "tmp" + "/" + *left.begin() + "/h.asc";
        pid = pid_t(std::stol(slurp(s / "pid")));
        t.keys("G A xyz Escape");
        t.keys(":w Enter");
        ASSERT_TRUE(kit::waituntil([&] { return slurp(temp) == saved; })) << t.screen();
    }  // the server killed: a hangup for everything in its pane
    // ended: gone, or a zombie no one has reaped yet
    ASSERT_TRUE(kit::waituntil([&] {
        std::string st = slurp("/proc/" + std::to_string(pid) + "/stat");
        size_t paren = st.rfind(')');
        return ::kill(pid, 0) != 0 || (paren != std::string::npos && st.compare(paren + 2, 1, "Z") == 0);
    }));
    // the hangup seen by tolvenka-edit itself keeps the temporary; Vim's end
    // on it, when that comes first, keeps the text beside the file
    const std::string says = "your text is kept in ";
    std::string err = slurp(s / "err");  // after what Vim writes there at its end
    size_t at = err.find(says);
    size_t end = at == std::string::npos ? at : err.find('\n', at);
    ASSERT_NE(end, std::string::npos) << err;
    std::string kept = err.substr(at + says.size(), end - at - says.size());
    auto left = kit::listing(s / "tmp");
    if (kept == s / "work/h.asc") {
        EXPECT_TRUE(left.empty()) << err;
    } else {
        ASSERT_EQ(left.size(), 1u) << err;
        EXPECT_EQ(kept, s / "tmp" + "/" + *left.begin() + "/h.asc") << err;
    }
    EXPECT_EQ(slurp(kept), saved);
    EXPECT_EQ(slurp(s / "work/h.mac"), mac(s.d, head() + "abc"));
}

// An editor's result larger than a write can take is not read whole, nor
// copied: refused with its size, kept where the editor left it.
TEST(EditProgram, TheEditorsResultIsReadBounded)
{
    setup s("head -c 70000 /dev/zero | tr '\\0' x >> \"$1\"");
    const std::string old = mac(s.d, head() + "abc");
    spit(s / "work/k.mac", old);
    auto r = s.edit({"k.mac"});
    EXPECT_EQ(r.status, 1);
    auto left = kit::listing(s / "tmp");
    ASSERT_EQ(left.size(), 1u);
    std::string kept = s / "tmp" + "/" + *left.begin() + "/k.asc";
    EXPECT_EQ(slurp(kept).size(), head().size() + 3 + 70000);  // 70,112 bytes
    EXPECT_EQ(r.err, "tolvenka-edit: k.mac: your text is 70,112 bytes, more than 65,535 (not written); your text is "
                     "kept in " + kept + "\n");
    EXPECT_EQ(kit::listing(s / "work"), std::set<std::string>{"k.mac"});
    EXPECT_EQ(slurp(s / "work/k.mac"), old);
}

// A text that cannot be read back (an I/O error on its open) is kept and
// named, never removed.
TEST(EditProgram, ATextThatCannotBeReadBackIsKept)
{
    if (std::system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no strace to fail a call";
    setup s("sed -i s/abc/abd/ \"$1\"");
    const std::string old = mac(s.d, head() + "abc");
    spit(s / "work/k.mac", old);
    // which of tolvenka-edit's own opens reads the text back: the last
    std::string run = "cd " + kit::shq(s / "work") + " && " + s.env() + "ASAN_OPTIONS=detect_leaks=0 strace -o " +
                      kit::shq(s / "calls") + " -e trace=openat ";
    std::string bin = kit::shq(kit::bin("tolvenka-edit")) + " k.mac";
    ASSERT_EQ(std::system((run + bin + " 2>/dev/null").c_str()), 0);
    std::string calls = kit::popenread("grep -c 'k.asc\", O_RDONLY' " + kit::shq(s / "calls"));
    std::string n = kit::popenread("grep '^openat' " + kit::shq(s / "calls") +
                                   " | grep -n 'k.asc\", O_RDONLY' | tail -1 | cut -d: -f1");
    ASSERT_FALSE(n.empty()) << calls;
    spit(s / "work/k.mac", old);
    std::string out = kit::popenread(run + "-e inject=openat:error=EIO:when=" + n.substr(0, n.size() - 1) + " " + bin +
                                     " 2>&1 >/dev/null; echo status=$?");
    auto left = kit::listing(s / "tmp");
    ASSERT_EQ(left.size(), 1u) << out;
    std::string kept = s / "tmp" + "/" + *left.begin() + "/k.asc";
    EXPECT_EQ(out, "tolvenka-edit: k.mac: your text cannot be read back (Input/output error); your text is kept in " +
                       kept + "\nstatus=1\n");
    EXPECT_EQ(slurp(kept), head() + "abd");
    EXPECT_EQ(slurp(s / "work/k.mac"), old);
}

// An editor that leaves a FIFO in place of the text hangs nothing: the
// read-back refuses it by its kind, and a signal's handler does not wait on
// it either.  What the editor left stays, named.
TEST(EditProgram, AFifoLeftByTheEditorHangsNothing)
{
    for (int sig : {0, SIGTERM}) {
        setup s(std::string("rm \"$1\"; mkfifo \"$1\"") +
                (sig ? "; touch ../saved; exec sleep 5 </dev/null >/dev/null 2>&1" : ""));
        const std::string old = mac(s.d, head() + "abc");
        spit(s / "work/k.mac", old);
        auto r = kit::run(s / "work", {"k.mac"},
                          {.env = {"VISUAL=", "EDITOR=" + s / "ed.sh", "TMPDIR=" + s / "tmp"},
                           .limit = 20,
                           .prog = "tolvenka-edit",
                           .during = [&](pid_t pid) {
                               if (sig && kit::waituntil([&] { return kit::exists(s / "saved"); }))
                                   ::kill(pid, sig);
                           }});
        auto left = kit::listing(s / "tmp");
        ASSERT_EQ(left.size(), 1u) << sig;
        std::string kept = s / "tmp" + "/" + *left.begin() + "/k.asc";
        EXPECT_EQ(r.status, sig ? 128 + sig : 1) << r.err;
        EXPECT_EQ(r.err, sig ? "\ntolvenka-edit: your text is kept in " + kept + "\n"
                             : "tolvenka-edit: k.mac: your text is a FIFO, not a regular file (not written); your text "
                               "is kept in " + kept + "\n");
        EXPECT_TRUE(S_ISFIFO(statof(kept).st_mode));
        EXPECT_EQ(slurp(s / "work/k.mac"), old);
    }
}

// A reader of the macro file, who may not write it, cannot stop its edits:
// neither its flock nor its POSIX read lock (any reader may take one), its
// own or another user's.  Only a write lock, which another editor holds,
// stops an edit.
TEST(EditProgram, AReadersLockBlocksNoEdit)
{
    // one another user may run too
    const std::string python = "env PATH=/usr/local/bin:/usr/bin:/bin python3 ";
    if (std::system((python + "-c '' >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "no python3 to hold a lock";
    const bool other = geteuid() == 0 && std::system("setpriv --version >/dev/null 2>&1") == 0;
    struct row {
        std::string lock;  // python: f open as the file, of the mode given
        const char* mode;
        bool another;  // of another user
        bool stops;
    };
    const std::vector<row> rows = {
        {"fcntl.flock(f, fcntl.LOCK_SH)", "rb", false, false},
        {"fcntl.lockf(f, fcntl.LOCK_SH)", "rb", false, false},
        {"fcntl.lockf(f, fcntl.LOCK_SH)", "rb", true, false},
        {"fcntl.lockf(f, fcntl.LOCK_EX)", "r+b", false, true},
    };
    for (const row& w : rows) {
        if (w.another && !other) {
            std::fprintf(stderr, "another user's read lock not tried: needs root and setpriv\n");
            continue;
        }
        setup s("sed -i s/abc/abd/ \"$1\"");
        ::chmod(s.d.path.c_str(), 0755);
        ::chmod((s / "work").c_str(), 0777);
        const std::string old = mac(s.d, head() + "abc");
        spit(s / "work/k.mac", old);
        ::chmod((s / "work/k.mac").c_str(), 0644);
        // held until its standard input ends
        std::string py = "import fcntl, sys\nf = open('k.mac', '" + std::string(w.mode) + "')\n" + w.lock +
                         "\nopen('held', 'w').close()\nsys.stdin.read()\n";
        spit(s / "hold.py", py);
        std::string as = w.another ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
        FILE* holder = ::popen(("cd " + kit::shq(s / "work") + " && exec " + as + python + kit::shq(s / "hold.py"))
                                   .c_str(),
                               "w");
        ASSERT_NE(holder, nullptr);
        ASSERT_TRUE(kit::waituntil([&] { return kit::exists(s / "work/held"); })) << w.lock;
        std::remove((s / "work/held").c_str());
        auto r = s.edit({"k.mac"});
        ::pclose(holder);
        EXPECT_EQ(r.status, w.stops ? 2 : 0) << w.lock << w.another;
        EXPECT_EQ(r.err, w.stops ? "tolvenka-edit: k.mac: locked by another process; try again later\n" : "")
            << w.lock << w.another;
        EXPECT_EQ(slurp(s / "work/k.mac"), w.stops ? old : mac(s.d, head() + "abd")) << w.lock << w.another;
    }
}

// A link of another user in a shared folder is refused before the editor
// shows anything; a kept text is the running user's, open to no one else.
TEST(EditProgram, AnotherUsersLinkRefusedBeforeTheEditor)
{
    setup s("touch ../ran; sed -i s/abc/a{F1}c/ \"$1\"");
    spit(s / "work/k.mac", mac(s.d, head() + "abc"));
    ::chmod((s / "work/k.mac").c_str(), 0644);
    auto r = s.edit({"k.mac"});
    EXPECT_EQ(r.status, 1);
    struct stat k = statof(s / "work/k.asc");
    EXPECT_EQ(k.st_mode & 07777, 0600u);
    EXPECT_EQ(k.st_uid, geteuid());
    std::remove((s / "ran").c_str());

    if (geteuid() != 0 || std::system("setpriv --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "another user's link needs root and setpriv";
    std::filesystem::create_directory(s / "shared");
    std::filesystem::create_directory(s / "secret");
    ::chmod(s.d.path.c_str(), 0755);
    ::chmod((s / "shared").c_str(), 01777);
    ::chmod((s / "secret").c_str(), 0700);
    spit(s / "secret/notes.mac", mac(s.d, head() + "root's"));
    ASSERT_EQ(std::system(("setpriv --reuid=65534 --regid=65534 --clear-groups ln -s " + kit::shq(s / "secret/notes.mac") +
                           " " + kit::shq(s / "shared/evil.mac")).c_str()),
              0);
    r = kit::run(s / "shared", {"evil.mac"},
                 {.env = {"VISUAL=", "EDITOR=" + s / "ed.sh", "TMPDIR=" + s / "tmp"}, .prog = "tolvenka-edit"});
    EXPECT_EQ(r.status, 2);
    std::string shared = std::filesystem::canonical(s / "shared");
    EXPECT_EQ(r.err, "tolvenka-edit: " + shared + "/evil.mac: a symbolic link of another user (uid 65534), not followed\n"
                     "tolvenka-edit: evil.mac: Permission denied\n");
    EXPECT_FALSE(kit::exists(s / "ran"));
    EXPECT_EQ(kit::listing(s / "shared"), std::set<std::string>{"evil.mac"});
}

// A name of 255 bytes is edited and written, its text form named within
// the limit (the stem cut to leave room for ".asc", no shorter).
TEST(EditProgram, LongestNames)
{
    setup s("sed -i s/abc/abd/ \"$1\"; basename \"$1\" >../handed");
    for (const std::string& nm : {std::string(251, 'k') + ".mac", std::string(255, 'k')}) {
        spit(s / ("work/" + nm), mac(s.d, head() + "abc"));
        auto r = s.edit({nm});
        EXPECT_EQ(r.status, 0) << nm.size() << r.err;
        EXPECT_EQ(slurp(s / ("work/" + nm)), mac(s.d, head() + "abd"));
        EXPECT_EQ(slurp(s / "handed"), std::string(251, 'k') + ".asc\n");
        std::filesystem::remove(s / ("work/" + nm));
    }
}

// Once the rename is done the edit is written: a folder that cannot be
// synced after it is a warning, status 0, and no text is kept.
TEST(EditProgram, WrittenThoughItsFolderCannotBeSynced)
{
    if (std::system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no strace to fail a call";
    setup s("sed -i s/abc/abd/ \"$1\"");
    spit(s / "work/k.mac", mac(s.d, head() + "abc"));
    // tolvenka-edit's own second fsync (not its editor's) is the folder's
    std::string out = kit::popenread("cd " + kit::shq(s / "work") + " && " + s.env() +
                                     "ASAN_OPTIONS=detect_leaks=0 strace -o /dev/null -e trace=fsync "
                                     "-e inject=fsync:error=EIO:when=2 " +
                                     kit::shq(kit::bin("tolvenka-edit")) + " k.mac 2>&1; echo status=$?");
    EXPECT_EQ(out, "tolvenka-edit: k.mac: written, but its folder could not be synced: Input/output error\nstatus=0\n");
    EXPECT_EQ(slurp(s / "work/k.mac"), mac(s.d, head() + "abd"));
    EXPECT_EQ(kit::listing(s / "work"), std::set<std::string>{"k.mac"});
}

// Without a terminal no question is asked about the losses: the edit goes
// on, and an editor that changes nothing changes nothing.
TEST(EditProgram, NoQuestionWithoutATerminal)
{
    setup s("");
    std::string m = mac(s.d, head() + "abc");
    m[5] = '\r';
    spit(s / "work/l.mac", m);
    auto r = s.edit({"l.mac"}, "true");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Edit anyway?"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("l.mac:1:6: warning: header byte 13 at offset 5", 0), 0u) << r.err;
    EXPECT_TRUE(r.err.ends_with("\ntolvenka-edit: l.mac: no changes made\n")) << r.err;
    EXPECT_EQ(slurp(s / "work/l.mac"), m);
}

// The note after a write that the errors were there before comes only
// when there were errors: not after a clean edit, nor after warnings.
TEST(EditProgram, OldErrorsNoteOnlyWithErrors)
{
    const std::string note = "tolvenka-edit: k.mac: written; the errors above were in its text form before this edit\n";
    struct row {
        std::string before, sed, err;
    };
    const std::vector<row> rows = {
        {"abc", "s/abc/abd/", ""},
        {"abc", "s/abc/ab\\td/", "k.mac:2:41: warning: a tab here is 8 blanks; write {TAB} for the key\n"},
        {"a{Alt-F7}c", "s/c$/d/",
         "k.mac:2:40: error: unknown key name {Alt-F7}; did you mean {Alt-f7}? (it is kept as text)\n" + note},
    };
    for (const row& w : rows) {
        setup s("sed -i '" + w.sed + "' \"$1\"");
        spit(s / "work/k.mac", mac(s.d, head() + w.before));
        auto r = s.edit({"k.mac"});
        EXPECT_EQ(r.status, 0) << w.sed << r.err;
        EXPECT_EQ(r.err, w.err) << w.sed;
        EXPECT_NE(slurp(s / "work/k.mac"), mac(s.d, head() + w.before)) << w.sed;
    }
}

// A new name that someone else makes while the editor runs is theirs: not
// written over, and the text kept beside it.
TEST(EditProgram, NewNameTakenMeanwhileIsNotWritten)
{
    setup s("echo abc >> \"$1\"; echo other > new.mac");
    std::string work = std::filesystem::canonical(s / "work");
    auto r = s.edit({"new.mac"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tolvenka-edit: new.mac: changed by someone else while it was edited\n"
                     "tolvenka-edit: new.mac: not written; your text is kept in " + work + "/new.asc\n");
    EXPECT_EQ(slurp(s / "work/new.mac"), "other\n");
    EXPECT_EQ(slurp(s / "work/new.asc"), head() + "abc\n");
}

// A new name that someone else makes after the last look and before the
// link (the run held in its output's fsync) is theirs too: not written
// over, the text kept beside it, status 1.
TEST(EditProgram, NewNameTakenInTheLastMomentIsNotWritten)
{
    if (std::system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no strace to hold the run";
    setup s("echo abc >> \"$1\"");
    std::string work = std::filesystem::canonical(s / "work");
    // its first fsync (its output's) held; the editor, a child, not traced
    std::string c = "cd " + kit::shq(work) + " && { " + s.env() +
                    "ASAN_OPTIONS=detect_leaks=0 strace -o /dev/null -e trace=fsync "
                    "-e inject=fsync:delay_enter=5000000:when=1 " +
                    kit::shq(kit::bin("tolvenka-edit")) + " new.mac 2>../err & echo $! >../tracer; wait $!; "
                    "echo $? >../status; } >/dev/null 2>&1 &";
    ASSERT_EQ(std::system(c.c_str()), 0);
    auto infsync = [&] {
        std::string t = slurp(s / "tracer");
        std::string pid = t.empty() ? "" : kit::popenread("pgrep -P " + t.substr(0, t.size() - 1));
        return !pid.empty() && slurp("/proc/" + pid.substr(0, pid.size() - 1) + "/syscall").starts_with("74 ");
    };
    ASSERT_TRUE(kit::waituntil(infsync));
    spit(s / "work/new.mac", "other\n");
    ASSERT_TRUE(kit::waituntil([&] { return !slurp(s / "status").empty(); }));
    EXPECT_EQ(slurp(s / "status"), "1\n");
    EXPECT_EQ(slurp(s / "err"), "tolvenka-edit: new.mac: changed by someone else while it was edited\n"
                                "tolvenka-edit: new.mac: not written; your text is kept in " + work + "/new.asc\n");
    EXPECT_EQ(slurp(s / "work/new.mac"), "other\n");
    EXPECT_EQ(slurp(s / "work/new.asc"), head() + "abc\n");
}

// A name that begins with its dot keeps it: the editor's file and a kept
// text of .keys are .keys.asc.
TEST(EditProgram, ADotFileKeepsItsName)
{
    setup s("basename \"$1\" >../handed; sed -i s/abc/a{F1}c/ \"$1\"");
    const std::string old = mac(s.d, head() + "abc");
    spit(s / "work/.keys", old);
    auto r = s.edit({".keys"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(slurp(s / "handed"), ".keys.asc\n");
    std::string work = std::filesystem::canonical(s / "work");
    EXPECT_TRUE(r.err.ends_with("tolvenka-edit: .keys: not written; your text is kept in " + work + "/.keys.asc\n"))
        << r.err;
    EXPECT_EQ(slurp(s / "work/.keys.asc"), head() + "a{F1}c");
    EXPECT_EQ(slurp(s / "work/.keys"), old);
}

// An error the text had before the edit does not stop it, once: the same
// error made a second time by the edit is new, and refuses the write.
TEST(EditProgram, AnOldErrorMadeAgainIsNew)
{
    setup s("sed -i 's/c$/c{Ecs}/' \"$1\"");
    const std::string old = mac(s.d, head() + "a{Ecs}c");
    spit(s / "work/k.mac", old);
    auto r = s.edit({"k.mac"});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string unknown = ": error: unknown key name {Ecs}; did you mean {Esc}? (it is kept as text)\n";
    std::string work = std::filesystem::canonical(s / "work");
    EXPECT_EQ(r.err, "k.mac:2:40" + unknown + "k.mac:2:46" + unknown +
                         "tolvenka-edit: k.mac: not written; your text is kept in " + work + "/k.asc\n");
    EXPECT_EQ(slurp(s / "work/k.asc"), head() + "a{Ecs}c{Ecs}");
    EXPECT_EQ(slurp(s / "work/k.mac"), old);
}

// Only the answer Q saves anyway: a word that begins with it asks again.
TEST(EditProgram, TerminalQuestionTakesOnlyWholeAnswers)
{
    if (!kit::term::present())
        GTEST_SKIP() << "no tmux";
    const char* answers[] = {"Quit", "Q!", "q", "ex", "x "};
    for (const char* a : answers) {
        setup s("sed -i 's/abc/a{F1}c/' \"$1\"");
        const std::string old = mac(s.d, head() + "abc");
        spit(s / "work/k.mac", old);
        kit::term t;
        ASSERT_TRUE(s.atterminal(t, "k.mac"));
        ASSERT_TRUE(t.showing("What now?")) << t.screen();
        t.keys(kit::shq(a) + " Enter");
        // asked again, then left without saving
        ASSERT_TRUE(kit::waituntil([&] {
            std::string sc = t.screen();
            size_t first = sc.find("What now?");
            return first != std::string::npos && sc.find("What now?", first + 1) != std::string::npos;
        })) << a << "\n" << t.screen();
        t.keys("x Enter");
        ASSERT_TRUE(t.showing("status=1")) << a << "\n" << t.screen();
        EXPECT_EQ(slurp(s / "work/k.mac"), old) << a;
    }
}

// Usage errors are status 2, said in one line and a pointer to --help; a
// word after -- is a name, whatever it begins with.
TEST(EditProgram, UsageAndNames)
{
    setup s("echo abc >> \"$1\"");
    struct row {
        std::vector<std::string> args;
        std::string why;
    };
    for (const row& w : std::vector<row>{
             {{}, "no FILE given"},
             {{"-x"}, "unknown option '-x'"},
             {{"--frob", "k.mac"}, "unknown option '--frob'"},
             {{"a.mac", "b.mac"}, "extra operand 'b.mac'"},
             {{"-"}, "standard input cannot be edited; name a file"},
         }) {
        auto r = s.edit(w.args);
        EXPECT_EQ(r.status, 2) << w.why;
        EXPECT_EQ(r.err, "tolvenka-edit: " + w.why + "\nTry 'tolvenka-edit --help'.\n");
    }
    EXPECT_EQ(kit::listing(s / "work"), std::set<std::string>{});
    auto r = s.edit({"--", "-x.mac"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(s / "work/-x.mac"), mac(s.d, head() + "abc\n"));
    // an answer that cannot be written fails
    for (const char* a : {"--help", "--version"}) {
        r = kit::run(s / "work", {a}, {.out = kit::outto::full, .prog = "tolvenka-edit"});
        EXPECT_EQ(r.status, 2) << a;
    }
}

// With neither VISUAL nor EDITOR set to anything, the editor is vi.
TEST(EditProgram, EditorIsViByDefault)
{
    setup s("");
    std::filesystem::create_directory(s / "bin");
    spit(s / "bin/vi", "#!/bin/sh\necho vi >> \"$1\"\n");
    ASSERT_EQ(chmod((s / "bin/vi").c_str(), 0755), 0);
    spit(s / "work/k.mac", mac(s.d, head() + "abc"));
    const std::string path = "PATH=" + s / "bin" + ":/usr/bin:/bin";
    for (const std::vector<std::string>& env :
         {std::vector<std::string>{"VISUAL=", "EDITOR="}, {"-u VISUAL", "-u EDITOR"}}) {
        std::string cmd = "cd " + kit::shq(s / "work") + " && env " + env[0] + " " + env[1] + " " + path +
                          " TMPDIR=" + kit::shq(s / "tmp") + " " + kit::shq(kit::bin("tolvenka-edit")) +
                          " k.mac </dev/null 2>&1; echo status=$?";
        EXPECT_EQ(kit::popenread(cmd), "status=0\n") << env[0];
    }
    EXPECT_EQ(slurp(s / "work/k.mac"), mac(s.d, head() + "abcvi\nvi\n"));
}

// The text not written is kept beside the macro file, in its folder; when
// no name there is free, in the temporary's folder, which then stays.
TEST(EditProgram, KeptBesideTheFileInItsFolder)
{
    setup s("sed -i 's/abc/a{F1}c/' \"$1\"");
    std::filesystem::create_directories(s / "work/sub");
    spit(s / "work/sub/k.mac", mac(s.d, head() + "abc"));
    const std::string sub = std::filesystem::canonical(s / "work/sub");
    for (const std::string& name : {std::string("sub/k.mac"), sub + "/k.mac"}) {
        std::filesystem::remove(s / "work/sub/k.asc");
        auto r = s.edit({name});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_TRUE(r.err.ends_with("not written; your text is kept in " + sub + "/k.asc\n")) << r.err;
        EXPECT_EQ(slurp(s / "work/sub/k.asc"), head() + "a{F1}c") << name;
    }
    // k.asc, k-1.asc to k-99.asc taken: the temporary as the editor left it
    for (int i = 1; i < 100; i++)
        spit(s / ("work/sub/k-" + std::to_string(i) + ".asc"), "taken");
    auto r = s.edit({"sub/k.mac"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(kit::exists(s / "work/sub/k-100.asc"));
    auto left = kit::listing(s / "tmp");
    ASSERT_EQ(left.size(), 1u) << r.err;
    const std::string kept = s / "tmp" + "/" + *left.begin() + "/k.asc";
    EXPECT_TRUE(r.err.ends_with("not written; your text is kept in " + std::string(std::filesystem::canonical(kept)) + "\n"))
        << r.err;
    EXPECT_EQ(slurp(kept), head() + "a{F1}c");
}

// Ends that only a mount namespace of its own shows a test: no shell to
// run the editor, and no room left in the temporary's folder to keep the
// text (the temporary itself then stays).  What the edit said comes back
// as the child's output: its status, then its standard error.
std::string innamespace(const std::function<bool()>& mounts, const std::function<kit::runres()>& run)
{
    return kit::inchild([&] {
               if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                   !mounts())
                   return 1;
               kit::runres r = run();
               std::printf("%d\n%s", r.status, r.err.c_str());
               return 0;
           })
        .out;
}

TEST(EditProgram, NoShellAndNoRoomToKeep)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a mount namespace needs root";
    setup s("echo '{F1}' >> \"$1\"");
    spit(s / "work/k.mac", mac(s.d, head() + "abc"));
    char* sh = ::realpath("/bin/sh", nullptr);
    ASSERT_NE(sh, nullptr);
    const std::string shell = sh;
    std::free(sh);
    std::string out = innamespace([&] { return ::mount("/dev/null", shell.c_str(), nullptr, MS_BIND, nullptr) == 0; },
                                  [&] { return s.edit({"k.mac"}); });
    EXPECT_EQ(out, "1\ntolvenka-edit: the editor failed (exit status 127)\ntolvenka-edit: k.mac: not changed\n");

    for (int i = 0; i < 100; i++)
        spit(s / ("work/k" + (i ? "-" + std::to_string(i) : "") + ".asc"), "taken");
    const std::string tmp = s / "tmp";
    out = innamespace([&] { return ::mount("tolvenka-test", tmp.c_str(), "tmpfs", 0, "size=4k") == 0; },
                      [&] {
                          kit::runres r = s.edit({"k.mac"});
                          auto left = kit::listing(tmp);
                          if (left.size() == 1)
                              r.err += "[" + slurp(tmp + "/" + *left.begin() + "/k.asc") + "]";
                          return r;
                      });
    const std::string lead = "1\nk.mac:2:42: error: unknown key name {F1}; did you mean {f1}? (it is kept as text)\n"
                             "tolvenka-edit: k.mac: not written; your text is kept in " + tmp + "/tolvenka-edit.";
    EXPECT_EQ(out.substr(0, lead.size()), lead) << out;
    EXPECT_TRUE(out.ends_with("/k.asc\n[" + head() + "abc{F1}\n]")) << out;
    EXPECT_EQ(out.find("kept in", out.find("kept in") + 1), std::string::npos) << out;
}

}  // namespace

namespace {

// No process to be had for the editor (another user held to none): said,
// and the file left as it was.  The leak checker is off: it needs a
// process of its own at the end.
TEST(Edit, NoProcessForTheEditor)
{
    if (geteuid() != 0 || std::system("setpriv --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "a process limit that holds needs another user: root and setpriv";
    const std::string prog = kit::userbin("tolvenka-edit");
    if (prog.empty())
        GTEST_SKIP() << "no copy of the program that user 65534 can run";
    scratch d;
    ::chmod(d.path.c_str(), 0777);
    const std::string k = mac(d, head() + "abc");
    spit(d / "k.mac", k);
    ::chmod((d / "k.mac").c_str(), 0666);
    const int st = std::system(("cd " + kit::shq(d.path) + " && setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                "env VISUAL= EDITOR=true TMPDIR=. ASAN_OPTIONS=detect_leaks=0 bash -c 'ulimit -u 0; exec " +
                                kit::shq(prog) + " k.mac 2>err'").c_str());
    EXPECT_EQ(WEXITSTATUS(st), 1);
    EXPECT_EQ(slurp(d / "err"), "tolvenka-edit: the editor could not be started\ntolvenka-edit: k.mac: not changed\n");
    EXPECT_EQ(slurp(d / "k.mac"), k);
}

}  // namespace
