// Console host: prepares the application folder in the current directory.
#include <cstdio>

#include "engine/app_path.h"

int main()
{
    CAppPath& app = CAppPath::Instance();
    app.MakePath("log/event/");
    app.MakePath("xml_in/sent/");
    app.MakePath("config/in/");
    app.MakePath("config/out/");
    std::printf("Application folder ready: %s\n", app.GetBaseDir().c_str());
    return 0;
}
