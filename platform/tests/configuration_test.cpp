/*
 * Tests that BundleInfo reads one JSON object and hands out values strictly by type: a getter
 * whose type does not match gives nullopt, while a source that cannot be read as an object throws
 * BundleInfoError.
 */
#include <gtest/gtest.h>
#include <QJsonArray>

#include "platform/config/bundle_info.h"

using platform::BundleInfo;
using platform::BundleInfoError;

namespace {

TEST(BundleInfoTest, ReadsTypedValuesFromTheCompiledResource) {
    const BundleInfo info = BundleInfo::load();
    EXPECT_EQ(info.string("CFBundleIdentifier"), "com.glimmerfold.Pallimer");
    EXPECT_EQ(info.boolean("PallimerAccountFeatures"), true);
    EXPECT_EQ(info.string("PallimerAPIURL"), "https://api.example.test");
    EXPECT_TRUE(info.values().value("CFBundleURLTypes").isArray());
}

TEST(BundleInfoTest, NeverConvertsBetweenTypes) {
    const BundleInfo info = BundleInfo::load();
    EXPECT_EQ(info.boolean("PallimerAllowInsecureHTTP"), std::nullopt) << "the text \"true\" is no Boolean";
    EXPECT_EQ(info.string("PallimerAccountFeatures"), std::nullopt);
    EXPECT_EQ(info.string("PallimerSyncURL"), std::nullopt);
}

TEST(BundleInfoTest, RefusesAMissingFileAndAnythingButOneObject) {
    EXPECT_THROW(BundleInfo::load(":/missing.json"), BundleInfoError);
    // No text, an array, an object cut short and a bare string: the top level must be one complete
    // object.
    for (const char *json : {"", "[1,2]", "{\"a\":", "\"text\""}) {
        EXPECT_THROW(BundleInfo::fromJson(json), BundleInfoError) << json;
    }
    EXPECT_EQ(BundleInfo::fromJson("{\"PallimerDogfood\":false}").boolean("PallimerDogfood"), false);
}

} // namespace
