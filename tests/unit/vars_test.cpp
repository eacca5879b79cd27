// The name table: its balanced shape under any order of creation, lookup,
// and the in-order walk behind set, export, readonly and the environment.
#include "support.h"

#include "output/output.h"
#include "storage/storage.h"
#include "vars/vars.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

class Names : public ShellTest {};

// What a walk visits, in order.
std::vector<NameEntry*> visited;

void record(NameEntry* e)
{
    visited.push_back(e);
}

std::vector<NameEntry*> walk()
{
    visited.clear();
    walk_names(record);
    return visited;
}

// Checks the subtree at e: names ordered, each balance the true difference
// of heights and at most one.  Returns the height, or -1 after reporting a
// fault through the gtest failure log.
int checked_height(const NameEntry* e)
{
    if (!e)
        return 0;
    if (e->lesser && compare_strings(e->lesser->name, e->name) >= 0) {
        ADD_FAILURE() << e->lesser->name << " is under the lesser side of " << e->name;
        return -1;
    }
    if (e->greater && compare_strings(e->greater->name, e->name) <= 0) {
        ADD_FAILURE() << e->greater->name << " is under the greater side of " << e->name;
        return -1;
    }
    int lesser = checked_height(e->lesser);
    int greater = checked_height(e->greater);
    if (lesser < 0 || greater < 0)
        return -1;
    if (e->balance != greater - lesser || e->balance < -1 || e->balance > 1) {
        ADD_FAILURE() << e->name << " records balance " << e->balance << " but its subtrees are "
                      << lesser << " and " << greater << " high";
        return -1;
    }
    return 1 + std::max(lesser, greater);
}

// The height a balanced tree of n entries may reach at most.
int height_bound(size_t n)
{
    return static_cast<int>(1.4405 * std::log2(static_cast<double>(n) + 2.0));
}

Outcome create(const std::vector<std::string>& names)
{
    const std::vector<std::string>* list = &names;
    return guarded([list] {
        for (const std::string& name : *list)
            lookup_name(name.c_str());
    });
}

std::vector<std::string> numbered(const char* prefix, int count)
{
    std::vector<std::string> names;
    char text[32];
    for (int i = 0; i < count; i++) {
        snprintf(text, sizeof text, "%s%05d", prefix, i);
        names.emplace_back(text);
    }
    return names;
}

} // namespace

TEST_F(Names, StaticEntriesAreFoundByLookup)
{
    Outcome o = guarded([] {
        if (lookup_name("MAIL") != &mail_entry || lookup_name("HOME") != &home_entry
            || lookup_name("IFS") != &ifs_entry || lookup_name("PS1") != &ps1_entry
            || lookup_name("PS2") != &ps2_entry || lookup_name("PATH") != &path_entry
            || lookup_name("FILEMATCH") != &filematch_entry)
            put_string("a static entry was not found\n");
    });
    EXPECT_FALSE(o.failed);
    EXPECT_EQ(o.output, "");
}

// Names created in ascending order, descending order, and in an order that
// makes every insertion a double rotation, each listed in name order, with
// the tree balanced after each batch.
TEST_F(Names, AnyOrderOfCreationKeepsTheTreeBalancedAndTheWalkInNameOrder)
{
    std::vector<std::string> ascending = numbered("v", 20000);
    std::vector<std::string> descending = numbered("w", 5000);
    std::reverse(descending.begin(), descending.end());
    std::vector<std::string> zigzag;
    for (int i = 0; i < 2000; i++)
        zigzag.push_back("z" + std::to_string(i % 2 ? 4000 - i : i));
    std::vector<std::string> shuffled = numbered("r", 5000);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));

    std::vector<std::string> created;
    for (const std::vector<std::string>* batch : {&ascending, &descending, &zigzag, &shuffled}) {
        ASSERT_FALSE(create(*batch).failed);
        created.insert(created.end(), batch->begin(), batch->end());

        std::vector<NameEntry*> order = walk();
        int height = checked_height(name_root);
        ASSERT_GE(height, 0);
        EXPECT_LE(height, height_bound(order.size())) << order.size() << " entries";
        for (size_t i = 1; i < order.size(); i++)
            ASSERT_LT(compare_strings(order[i - 1]->name, order[i]->name), 0)
                << order[i - 1]->name << " is listed before " << order[i]->name;
        std::vector<std::string> listed;
        for (NameEntry* e : order)
            listed.emplace_back(e->name);
        for (const std::string& name : created)
            ASSERT_TRUE(std::binary_search(listed.begin(), listed.end(), name)) << name << " is not listed";
    }

    // A second lookup finds the entry the first one made.
    std::vector<NameEntry*> order = walk();
    Outcome o = guarded([] {
        for (NameEntry* e : visited)
            if (lookup_name(e->name) != e)
                put_string("a lookup made a second entry\n");
    });
    EXPECT_EQ(o.output, "");
    EXPECT_EQ(walk().size(), order.size());
}
