// Checks what tagmanager_example did at the peers (for ctest): it downloaded CTR-EXAMPLE with the runtime
// version, and its "go" pixel arrived once, carrying the tag manager's User-Agent. After RUNS runs on one
// home, it was downloaded once or again by a later run, and each run's pixel arrived: what a run could not
// send went at the next.
//   tagmanager_check DIR [RUNS]      (DIR holds the peers' record.jsonl; RUNS 1 by default)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
    const size_t runs = argc == 3 ? std::strtoul(argv[2], nullptr, 10) : 1;
    if (argc < 2 || argc > 3 || runs < 1) {
        std::fprintf(stderr, "usage: tagmanager_check DIR [RUNS]\n");
        return 2;
    }
    std::ifstream in(std::string(argv[1]) + "/record.jsonl");
    std::vector<nlohmann::json> pixels;
    int downloads = 0;
    for (std::string line; std::getline(in, line);) {
        auto json = nlohmann::json::parse(line, nullptr, false);
        if (!json.is_object()) continue;
        if (json.value("pixel", false)) pixels.push_back(json);
        if (json.value("path", "") == "/r" && json.value("query", "") == "id=CTR-EXAMPLE&v=i92886563" &&
            json.value("status", 0) == 200)
            ++downloads;
    }
    int failures = 0;
    auto expect = [&](bool ok, const std::string& what) {
        if (!ok) {
            std::fprintf(stderr, "tagmanager_check: %s\n", what.c_str());
            ++failures;
        }
    };
    expect(downloads >= 1 && size_t(downloads) <= runs,
           "the container was downloaded " + std::to_string(downloads) + " times, not once");
    expect(pixels.size() == runs,
           "the peers recorded " + std::to_string(pixels.size()) + " pixels, not " + std::to_string(runs));
    for (const auto& pixel : pixels) {
        expect(pixel.value("path", "") == "/px", "the pixel went to " + pixel.value("path", ""));
        expect(pixel.value("query", "") == "c=CTR-EXAMPLE&e=go", "the pixel is not the \"go\" one");
        const std::string agent = pixel.value("user_agent", "");
        expect(agent.rfind("ZuruziVarOvozivi/3.12 (", 0) == 0,
               "the pixel's User-Agent is not the tag manager's: \"" + agent + "\"");
    }
    if (failures == 0) std::printf("tagmanager_check: container downloaded, the \"go\" pixel delivered\n");
    return failures == 0 ? 0 : 1;
}
