/*
 * Turns the process arguments into CommandLine flags, keeps the arguments in a function-local
 * static that main() fills, and picks a Qt platform for a start without a display. IsTaskStart
 * parses the stored arguments again on each call, so it gives false until SetProcessArguments has
 * run.
 */
#include "app/CommandLine.h"

#include <strings.h>

namespace {

std::vector<std::string>& Arguments()
{
    static std::vector<std::string> arguments;
    return arguments;
}

bool KeywordIs(const std::string& argument, const char* keyword)
{
    return strcasecmp(argument.c_str(), keyword) == 0;
}

} // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args)
{
    CommandLine parsed;
    // Only argument 1 is taken as the keyword, compared with strcasecmp, so "TASK" also counts;
    // arguments after it do not change the result.
    if (args.size() >= 2 && KeywordIs(args[1], "task")) {
        parsed.task = true;
    }
    if (args.size() >= 2 && KeywordIs(args[1], "web-password")) {
        parsed.webPassword = true;
    }
    // delete needs a path in argument 2: with only two arguments no flag is set.
    if (args.size() >= 3 && KeywordIs(args[1], "delete")) {
        parsed.deleteFile = true;
        parsed.deletePath = args[2];
    }
    return parsed;
}

void SetProcessArguments(const std::vector<std::string>& args)
{
    Arguments() = args;
}

const std::vector<std::string>& ProcessArguments()
{
    return Arguments();
}

bool IsTaskStart()
{
    return ParseCommandLine(Arguments()).task;
}

std::string HeadlessPlatform(const CommandLine& commandLine, const char* qpaPlatform, const char* display,
                             const char* waylandDisplay)
{
    // A variable counts as set only when it is present and non-empty, so an empty DISPLAY behaves
    // like an unset one.
    const auto set = [](const char* value) { return value != nullptr && value[0] != '\0'; };
    // For example, a task start with all three values null gives "offscreen", while the same start
    // with DISPLAY set to ":0" gives empty.
    if (!commandLine.task || set(qpaPlatform) || set(display) || set(waylandDisplay)) {
        return {};
    }
    return "offscreen";
}
