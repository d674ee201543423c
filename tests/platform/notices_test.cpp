/*
 * Checks both message outlets: boxes and debug text are recorded for reading back, and with
 * recording off a box becomes a line on stderr.
 */
#include "platform/notices.h"
#include "platform/virtual.h"

#include <gtest/gtest.h>

TEST(Notices, RecordedInOrderWithCaptions) {
  RecordNotices(true);
  // Start from an empty record, since the box count below is exact.
  ClearRecordedNotices();
  ShowMessageBox("Table File Open Error", "MIDI File Parser");
  ShowMessageBox("Alloc WaveHead Error", "Quavelle");
  // Sending the same text twice shows that repeats are kept, joined in order.
  WriteDebugText("Hello.\n");
  WriteDebugText("Hello.\n");
  auto boxes = RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "Table File Open Error");
  EXPECT_EQ(boxes[0].caption, "MIDI File Parser");
  EXPECT_EQ(boxes[1].text, "Alloc WaveHead Error");
  EXPECT_EQ(boxes[1].caption, "Quavelle");
  EXPECT_EQ(RecordedDebugText(), "Hello.\nHello.\n");
  ClearRecordedNotices();
  EXPECT_TRUE(RecordedMessageBoxes().empty());
  RecordNotices(false);
}

TEST(Notices, LiveMessageBoxIsOneLineOnStderr) {
  RecordNotices(false);
  testing::internal::CaptureStderr();
  ShowMessageBox("Table File Open Error", "MIDI File Parser");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "MIDI File Parser: Table File Open Error\n");
}
