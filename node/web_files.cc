// The program's table of embedded web files. The web interface fills it with its pages,
// scripts, style sheet and icons; until then it holds only its end mark.
#include "node/server.h"

namespace ph::padj {

const http_file_record web_file_table[] = {
    {nullptr, nullptr, 0},
};

}  // namespace ph::padj
