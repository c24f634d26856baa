// SPDX-License-Identifier: GPL-3.0-or-later
// The "All" sample of a frame with a text column past what its bounded engine process can
// send: texts pack larger than the bytes they take in the frame, so the first sample that fits
// by those bytes cannot be packed in the room left, and a smaller one is sent in its stead.
// Apart from the number-only case because the sanitized suite cannot run it: the sanitizer's
// own allocations fail under the bound as soon as the sample's do.
#include "support/qvn_test_core.h"

#include "worker/sample_bound_case.h"

class TestWorkerSampleBoundTexts : public qvn_test::SampleBoundCase {
    Q_OBJECT

private slots:
    void initTestCase() { start_service(); }
    void cleanupTestCase() { stop_service(); }

    // 160 MB of int64 and as many short texts.
    void an_all_sample_with_texts_comes_capped_in_words() {
        all_sample_comes_capped_in_words(20'000'000, true, QStringLiteral("20,000,000"));
    }
};

QVN_TEST_CORE_MAIN(TestWorkerSampleBoundTexts)
#include "test_worker_sample_bound_texts.moc"
