#include "RendererArgs.h"

std::string PageFolder(const std::string &page)
{
    const std::string::size_type slash = page.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return page.substr(0, slash);
}

std::vector<std::string> RendererArguments(const std::vector<std::string> &given)
{
    // Books are outside input: no scripts, and local reads only from the
    // page's own folder, where its pictures were unpacked.
    std::vector<std::string> args = {"--quiet", "--disable-javascript", "--encoding", "utf-8",
                                     "--disable-local-file-access"};
    if (given.size() >= 2) {
        args.push_back("--allow");
        args.push_back(PageFolder(given[given.size() - 2]));
    }
    args.insert(args.end(), given.begin(), given.end());
    return args;
}
