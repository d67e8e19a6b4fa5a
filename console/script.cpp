// The scripted backend: keys from a queue, nothing shown. Tests drive the
// program with it and read the screen back through the core.
#include <deque>
#include <memory>

#include "console/console.h"
#include "console/console_private.h"

namespace {

std::deque<int> script;

struct ScriptBackend : ConBackend {
  void Present(const ConCell (&)[ConRows][ConCols], int, int) override {}
  int ReadKey() override {
    if (script.empty()) return -1;
    int code = script.front();
    script.pop_front();
    return code;
  }
  void Bell() override {}
};

}  // namespace

std::unique_ptr<ConBackend> ConMakeScriptBackend() { return std::make_unique<ScriptBackend>(); }

void ConUseScript() {
  script.clear();
  ConSetBackend(ConMakeScriptBackend());
  ConResetState();
}

void ConScriptCodes(const std::vector<int>& codes) {
  script.insert(script.end(), codes.begin(), codes.end());
}

void ConScriptType(const std::string& text) {
  for (char c : text) script.push_back(static_cast<unsigned char>(c));
}

void ConScriptKey(int code) { script.push_back(code); }

void ConScriptExt(uint8_t scan) {
  script.push_back(0);
  script.push_back(scan);
}

size_t ConScriptPending() { return script.size(); }
