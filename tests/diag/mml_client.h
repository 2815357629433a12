// The management client's side of the command layer, for the tests.
#pragma once

#include <varda/diag.h>
#include <varda/os.h>

#include <gtest/gtest.h>

#include <string>

namespace varda::test {

struct MmlResult {
    int rc = -1;
    bool has_buf = false;
    uint32_t len = 0;
    std::string text;  // the delivered bytes, terminator included
    // The text up to its terminator.
    std::string str() const { return text.empty() ? text : text.substr(0, text.size() - 1); }
};

inline MmlResult mml(const std::string &cmd)
{
    char *buf = nullptr;
    MmlResult r;
    r.rc = dc_mml_cmd(cmd.c_str(), &buf, &r.len);
    r.has_buf = buf != nullptr;
    if (buf != nullptr) {
        r.text.assign(buf, r.len);
        dc_free(buf);
    }
    return r;
}

// Starts every case with empty parser slots and an idle layer.
class MmlLayer : public testing::Test {
protected:
    void SetUp() override
    {
        for (uint32_t i = 0; i < DC_MML_PARSER_SLOTS; ++i)
            dc_mml_register_parser(i, nullptr);
        g_mml_process = {0, -1};
        dc_mml_config_segment_length(DC_MML_SEG_MAX);
    }
};

}  // namespace varda::test
