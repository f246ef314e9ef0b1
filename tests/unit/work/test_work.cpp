// The work record as a value.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "work/work.h"

namespace {

// A miner's copy of the board's work and a share handed to the submitter
// are values: they outlive the work they were copied from (ASan would see
// a use after free), and the copy keeps every field.
TEST(WorkValue, CopiesAreIndependentAndOutliveTheirSource)
{
    const std::vector<unsigned char> en2 = {0x00, 0xFF, 0x00, 0x7E};  // zero bytes inside
    struct Case {
        const char *what;
        work::Submission submit;
    } cases[] = {
        {"template", work::BlockShare{std::make_shared<const std::string>("01abcdef"), "w-17"}},
        {"stratum", work::StratumShare{"6a1f", en2, 4}},
        {"stratum, empty extranonce2", work::StratumShare{"6a1f", {}, 0}},
        {"getwork", work::GetworkShare{}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto src = std::make_unique<work::Work>();
        for (int i = 0; i < 32; i++)
            src->data[i] = 0x01010101u * static_cast<uint32_t>(i);
        for (int i = 0; i < 8; i++)
            src->target[i] = 0xF0000000u + static_cast<uint32_t>(i);
        src->height = 812345;
        src->submit = c.submit;
        work::Work dst = *src;
        src->data[5] = 0;
        src->submit = work::GetworkShare{};
        src.reset();
        EXPECT_EQ(dst.data[5], 0x05050505u);
        EXPECT_EQ(dst.target[7], 0xF0000007u);
        EXPECT_EQ(dst.height, 812345);
        ASSERT_EQ(dst.submit.index(), c.submit.index());
        if (auto *b = std::get_if<work::BlockShare>(&dst.submit)) {
            EXPECT_EQ(*b->txs_hex, "01abcdef");
            EXPECT_EQ(b->workid, "w-17");
        }
        if (auto *s = std::get_if<work::StratumShare>(&dst.submit)) {
            EXPECT_EQ(s->job_id, "6a1f");
            EXPECT_EQ(s->extranonce2, std::get<work::StratumShare>(c.submit).extranonce2);
            EXPECT_EQ(s->session, std::get<work::StratumShare>(c.submit).session);
        }
    }
}

}  // namespace
