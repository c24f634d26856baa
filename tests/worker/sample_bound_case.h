// SPDX-License-Identifier: GPL-3.0-or-later
// An engine process of a real worker bounded in its address space as a region bounds a worker
// of a size, and the "All" sample of a frame larger than it can send.
#pragma once

#include "worker/worker_service_case.h"

#include "sdk/ws/wsm_node.h"

#include <QFile>
#include <QTest>

#include <sys/resource.h>

namespace qvn_test {

inline qint64 vm_size(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// Bounds a running process's address space to `room` bytes beyond what it maps now, as a
// region bounds a worker's; false when it cannot.
inline bool bound_address_space(qint64 pid, qint64 room) {
    rlimit bound{};
    if (::prlimit(pid_t(pid), RLIMIT_AS, nullptr, &bound) != 0)
        return false;
    bound.rlim_cur = rlim_t(vm_size(pid) + room);
    return ::prlimit(pid_t(pid), RLIMIT_AS, &bound, nullptr) == 0;
}

class SampleBoundCase : public QObject, public WorkerServiceCase {
protected:
    // The worksheet's frame becomes `rows` int64 values, made on the worker, with a short text
    // beside each when `texts`.
    bool grow_frame(const quorvancore::WebsClientPtr& client, qint64 rows, bool texts = false) {
        using namespace quorvancore;
        RunStepsRequest grow;
        const QString code =
            QStringLiteral("import numpy as np\n"
                           "df = pd.DataFrame({'a': np.arange(%1, dtype='int64')})\n")
                .arg(rows) +
            (texts ? QStringLiteral("df['c'] = 'c' + (df['a'] % 97).astype(str)\n") : QString());
        grow.step_dict_list = dicts(
            {make_step(StepType::RUN_CODE, {{StepParam::CODE_BLOCK, Step::encode_code(code)}})});
        const OPResult grown = api_manager_glbl().get_op_result(client, grow);
        if (!grown.success())
            qWarning("%s", qPrintable(grown.msg + grown.details));
        return grown.success();
    }

    // An "All" sample of a frame of `rows` rows (and texts) past what the bounded process can
    // send comes capped, in words naming `words` rows, over a connection that stays open.
    void all_sample_comes_capped_in_words(qint64 rows, bool texts, const QString& words) {
        using namespace quorvancore;
        CreateProcessResult p = new_process();
        QVERIFY(p.webs_client);
        const qint64 os_pid = os_pids_.last();
        QVERIFY(load_sales(p.webs_client).success());
        QVERIFY(grow_frame(p.webs_client, rows, texts));

        // Room for a bit more than the frame once more beside what the process holds now: not
        // for the three copies that packing all of it takes.
        QVERIFY(vm_size(os_pid) > rows * 8);
        QVERIFY(bound_address_space(os_pid, 500LL << 20));

        GetDFRequest all;
        all.sampling_method = QStringLiteral("ALL");
        const GetDfResult got = api_manager_glbl().get_df(p.webs_client, all);
        QVERIFY2(got.op_result.success(), qPrintable(got.op_result.msg + got.op_result.details));
        QVERIFY(got.df);
        QVERIFY(got.df->row_count() > 0);
        QVERIFY(got.df->row_count() < rows);
        QCOMPARE(got.df_meta.value("sample_capped_by").toString(), QStringLiteral("worker"));
        QCOMPARE(got.df_meta.value("sample_size_worker").toLongLong(), rows);
        const std::optional<QString> note =
            wsm_node::capped_sample_note(got.df_meta, got.df->row_count());
        QVERIFY(note);
        QVERIFY2(note->startsWith(QStringLiteral("A sample of %1 rows would take more memory to "
                                                 "send than the Worker has free (")
                                      .arg(words)),
                 qPrintable(*note));
        QVERIFY2(note->contains("the Worker keeps the whole frame"), qPrintable(*note));
        QVERIFY2(note->contains("Dask engine"), qPrintable(*note));
        QVERIFY(p.webs_client->is_open());
        QVERIFY(api_manager_glbl().get_op_result(p.webs_client, HeartBeatRequest()).success());
        QVERIFY(api_manager_glbl().kill_process(node_, p.process_id).success());
    }
};

} // namespace qvn_test
