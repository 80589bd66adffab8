// The task-queue namespace object: only a class name until a document is assigned into it.
#include "cvelmtaskqueuens.h"
#include "hintent.h"

#include <gtest/gtest.h>

#include <memory>

TEST(CVELMTaskQueueNSTest, ADefaultObjectHasOnlyItsClassNameAndIsNotRegistered)
{
    const CVELMTaskQueueNS queue;
    EXPECT_EQ(queue.className(), QStringLiteral("CVELMTaskQueueNS"));
    EXPECT_FALSE(queue.hasMembers());
    EXPECT_FALSE(queue.isActiveRecord());
    EXPECT_FALSE(CHIntent::isRegistered(QStringLiteral("CVELMTaskQueueNS")));
    // An unregistered name gives a null pointer and not an empty object, so callers of
    // createObject have to check the result.
    EXPECT_EQ(CHIntent::createObject(QStringLiteral("CVELMTaskQueueNS"), false), nullptr);
}

TEST(CVELMTaskQueueNSTest, AnAssignedDocumentIsCopiedWithTheObject)
{
    CVELMTaskQueueNS queue;
    const HSharedPtr read = CHIntent::fromJSONString(QStringLiteral("{\"Members@odata.count\":2,\"Members\":[{\"Id\":\"1\"},{\"Id\":\"2\"}]}"));
    ASSERT_TRUE(read);
    // The assignment takes over the document's class name along with its members, so the object no
    // longer reports its own name although its C++ type is unchanged.
    queue = *read;
    EXPECT_EQ(queue.className(), QStringLiteral("anonymous"));
    EXPECT_EQ(queue.getInt(QStringLiteral("Members@odata.count")), 2);

    const CVELMTaskQueueNS copy(queue);
    // The original is changed after the copy was made; the copy must still hold 2, so the values
    // are not shared.
    queue.setInt(QStringLiteral("Members@odata.count"), 0);
    EXPECT_EQ(copy.getInt(QStringLiteral("Members@odata.count")), 2);
    EXPECT_EQ(copy.listSize(QStringLiteral("Members")), 2);

    // create goes back to a bare object with the class name of the type, while clone below keeps
    // the assigned members and the type.
    const std::unique_ptr<CHIntent> fresh(copy.create());
    EXPECT_EQ(fresh->className(), QStringLiteral("CVELMTaskQueueNS"));
    EXPECT_FALSE(fresh->hasMembers());
    const std::unique_ptr<CHIntent> clone(copy.clone());
    EXPECT_NE(dynamic_cast<CVELMTaskQueueNS *>(clone.get()), nullptr);
    EXPECT_EQ(clone->getInt(QStringLiteral("Members@odata.count")), 2);
}
