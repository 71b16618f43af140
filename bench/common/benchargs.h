/*
 * Each registering call stores the option's name, help text and a pointer to the caller's
 * variable. Parse then walks argv from left to right and writes each value straight through that
 * pointer. Variables that are never mentioned keep what they held, so their starting values act as
 * the defaults. Usage reads the same variables when it prints, so every target must stay alive
 * until Parse returns.
 */
#pragma once
// Command-line options of the benchmarks: "--name value" options, "--name" switches and "--help".
// Parse() runs before the benchmark touches anything: "--help" prints the usage and ends the
// program; an argument it does not understand, or a value out of range, is refused with the
// usage and exit status 2.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

class BenchArgs {
public:
    BenchArgs(const char *program, const char *description) : m_program(program), m_description(description) {}

    // min and max bound the accepted value, both ends included; the variable's value when the
    // usage is printed is shown as its default.
    void Int(const char *name, int *target, int min, int max, const char *help)
    {
        m_options.push_back({name, help, Kind::Int, target, nullptr, nullptr, min, max});
    }
    void Flag(const char *name, bool *target, const char *help)
    {
        m_options.push_back({name, help, Kind::Flag, nullptr, target, nullptr, 0, 0});
    }
    void Text(const char *name, std::string *target, const char *help)
    {
        m_options.push_back({name, help, Kind::Text, nullptr, nullptr, target, 0, 0});
    }

    // An option matches only by its whole name. Its value is always the next argument, even if
    // that begins with "--", and a repeated option keeps its last value. Example: "--seconds 0"
    // against a range of 1 to 600 is refused with "takes a whole number from 1 to 600".
    void Parse(int argc, char **argv)
    {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if (a == "--help" || a == "-h") {
                Usage(stdout);
                std::exit(0);
            }
            const Option *o = Find(a);
            if (!o)
                Refuse("unknown argument \"" + a + "\"");
            if (o->kind == Kind::Flag) {
                *o->flag = true;
                continue;
            }
            if (i + 1 >= argc)
                Refuse(a + " needs a value");
            const std::string v = argv[++i];
            if (o->kind == Kind::Text) {
                *o->text = v;
                continue;
            }
            char *end = nullptr;
            // strtol skips leading spaces and stops at the first non-digit, so "12x" leaves end on
            // 'x' and is refused. A value too large for long comes back clamped and then fails the
            // max test.
            const long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || n < o->min || n > o->max)
                Refuse(a + " takes a whole number from " + std::to_string(o->min) + " to " + std::to_string(o->max) +
                       ", not \"" + v + "\"");
            *o->number = int(n);
        }
    }

private:
    enum class Kind { Int, Flag, Text };
    struct Option {
        std::string name, help;
        Kind kind;
        int *number;
        bool *flag;
        std::string *text;
        int min, max;
    };

    // Linear search; if two options share a name, the first registered wins.
    const Option *Find(const std::string &name) const
    {
        for (const Option &o : m_options)
            if (o.name == name)
                return &o;
        return nullptr;
    }
    void Usage(FILE *out) const
    {
        std::fprintf(out, "Usage: %s [options]\n%s\n\nOptions:\n", m_program.c_str(), m_description.c_str());
        for (const Option &o : m_options) {
            std::string left = o.name;
            if (o.kind == Kind::Int)
                left += " N";
            else if (o.kind == Kind::Text)
                left += " TEXT";
            // Read at print time, so "--seconds 10 --help" shows "(default 10)".
            std::string dflt;
            if (o.kind == Kind::Int)
                dflt = " (default " + std::to_string(*o.number) + ")";
            else if (o.kind == Kind::Text && !o.text->empty())
                dflt = " (default \"" + *o.text + "\")";
            std::fprintf(out, "  %-22s %s%s\n", left.c_str(), o.help.c_str(), dflt.c_str());
        }
        std::fprintf(out, "  %-22s %s\n", "--help", "print this text and end");
    }
    // Marked noreturn, so Parse can go on to use o after the null test without a further check.
    [[noreturn]] void Refuse(const std::string &why) const
    {
        std::fprintf(stderr, "%s: %s\n", m_program.c_str(), why.c_str());
        Usage(stderr);
        std::exit(2);
    }

    std::string m_program, m_description;
    std::vector<Option> m_options;
};
