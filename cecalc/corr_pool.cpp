#include "corr_pool.h"

#include <cmath>
#include <vector>

#include "vantor_progress.h"

namespace vantor {

ThreadCreateFn corrThreadCreate = pthread_create;

namespace {

template <class T>
void AttachGuarded(GuardedArray<T>& guarded, T* data) {
  pthread_mutex_init(&guarded.mutex, nullptr);
  guarded.data = nullptr;
  pthread_mutex_lock(&guarded.mutex);
  guarded.data = data;
  pthread_mutex_unlock(&guarded.mutex);
}

template <class T>
void ReleaseGuarded(GuardedArray<T>& guarded) {
  pthread_mutex_lock(&guarded.mutex);
  pthread_mutex_unlock(&guarded.mutex);
  pthread_mutex_destroy(&guarded.mutex);
}

// Called with the done mutex held; returns the reporting task and clears the word.
CorrTask& AwaitReport(SyncPoint& done, UValue& reporter, CorrTask* tasks) {
  while (reporter == 0) pthread_cond_wait(&done.cond, &done.mutex);
  CorrTask& task = tasks[reporter - 1];
  reporter = 0;
  return task;
}

void Answer(SyncPoint& go, CorrTask& task) {
  pthread_mutex_lock(&go.mutex);
  task.answered = true;
  pthread_cond_signal(&go.cond);
  pthread_mutex_unlock(&go.mutex);
}

}  // namespace

void CorrRow(const CorrTask& t, uint64_t r) {
  const Gene* genes = t.genes;
  CValue** matrix = t.matrix;
  if (t.layout != nullptr) CorrRowFast(*t.layout, genes, r, t.corrRow);
  for (uint64_t j = r + 1; j < t.n; ++j) {
    DValue c = t.layout != nullptr ? t.corrRow[j] : PearsonCorr(&genes[r], &genes[j]);
    matrix[r][j] = CellOfRounded(std::roundf(c * 100.0f));
    if (!(std::fabs(c) > t.cut)) continue;
    CValue soft = CellOfRounded(
        std::round(std::pow(static_cast<double>(c), static_cast<double>(t.power)) * 100.0));
    // a link must stay visible to the writers, which read a non-zero lower cell
    matrix[j][r] = soft != 0 ? soft : 1;
    pthread_mutex_lock(&t.linkCount->mutex);
    CValue* count = t.linkCount->data;
    count[r] = static_cast<CValue>(static_cast<uint8_t>(count[r] + 1));
    count[j] = static_cast<CValue>(static_cast<uint8_t>(count[j] + 1));
    pthread_mutex_unlock(&t.linkCount->mutex);
    pthread_mutex_lock(&t.linkWeight->mutex);
    t.linkWeight->data[r] += 1.0f;
    t.linkWeight->data[j] += 1.0f;
    pthread_mutex_unlock(&t.linkWeight->mutex);
  }
}

void* CorrWorker(void* arg) {
  CorrTask* t = static_cast<CorrTask*>(arg);
  while (t->workerId != 0) {
    CorrRow(*t, t->row);
    pthread_mutex_lock(t->reportLock);
    pthread_mutex_lock(&t->done->mutex);
    *t->reporter = t->workerId;
    pthread_cond_signal(&t->done->cond);
    pthread_mutex_lock(&t->go->mutex);
    pthread_mutex_unlock(&t->done->mutex);
    while (!t->answered) pthread_cond_wait(&t->go->cond, &t->go->mutex);
    t->answered = false;
    pthread_mutex_unlock(&t->go->mutex);
    pthread_mutex_unlock(t->reportLock);
  }
  pthread_exit(nullptr);
  return nullptr;
}

void CalcCorrMatrixThreaded(UValue threads, const Gene* genes, CValue* linkCount,
                            DValue* linkWeight, uint64_t n, int power,
                            const DValue& threshold, CValue** matrix) {
  CalcCorrMatrixPooled(BestCorrWidth(), threads, genes, linkCount, linkWeight, n, power,
                       threshold, matrix);
}

void CalcCorrMatrixPooled(unsigned width, UValue threads, const Gene* genes,
                          CValue* linkCount, DValue* linkWeight, uint64_t n, int power,
                          const DValue& threshold, CValue** matrix) {
  uint64_t T = threads < n ? threads : n;
  if (T == 0 && n > 0) T = 1;  // no worker would ever report
  if (T == 0) return;

  pthread_t* handles = new pthread_t[T];
  CorrTask* tasks = new CorrTask[T];
  bool* started = new bool[T];
  CorrLayout* layout = width == 0 ? nullptr : NewCorrLayout(genes, n, width);
  DValue* corrRows = layout == nullptr ? nullptr : new DValue[T * n];

  GuardedArray<CValue> countGuard;
  GuardedArray<DValue> weightGuard;
  AttachGuarded(countGuard, linkCount);
  AttachGuarded(weightGuard, linkWeight);

  SyncPoint go, done;
  pthread_mutex_t reportLock;
  pthread_mutex_init(&go.mutex, nullptr);
  pthread_mutex_init(&done.mutex, nullptr);
  pthread_mutex_init(&reportLock, nullptr);
  pthread_cond_init(&go.cond, nullptr);
  pthread_cond_init(&done.cond, nullptr);
  UValue reporter = 0;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);

  pthread_mutex_lock(&done.mutex);
  const DValue cut = CorrCut(threshold, power);
  // rows still to hand out: the starting rows of workers that failed to
  // start, then T .. n-1
  std::vector<uint64_t> pending;
  uint64_t running = 0;
  for (uint64_t i = 0; i < T; ++i) {
    CorrTask& t = tasks[i];
    t.done = &done;
    t.go = &go;
    t.reportLock = &reportLock;
    t.workerId = static_cast<UValue>(i + 1);
    t.reporter = &reporter;
    t.genes = genes;
    t.n = n;
    t.row = i;
    t.linkCount = &countGuard;
    t.linkWeight = &weightGuard;
    t.power = power;
    t.cut = cut;
    t.matrix = matrix;
    t.answered = false;
    t.layout = layout;
    t.corrRow = corrRows == nullptr ? nullptr : corrRows + i * n;
    started[i] = corrThreadCreate(&handles[i], &attr, CorrWorker, &t) == 0;
    if (started[i])
      ++running;
    else
      pending.push_back(i);
  }
  for (uint64_t row = T; row < n; ++row) pending.push_back(row);

  // rows cost n-1-r pairs each; progress counts pairs handed out
  const uint64_t totalPairs = n * (n - 1) / 2;
  uint64_t pairsOut = 0;
  for (uint64_t i = 0; i < T; ++i)
    if (started[i]) pairsOut += n - 1 - i;
  if (running == 0) {
    pthread_mutex_unlock(&done.mutex);
    for (uint64_t row : pending) {
      CorrRow(tasks[0], row);
      pairsOut += n - 1 - row;
      ReportProgress(pairsOut, totalPairs);
    }
  } else {
    for (uint64_t row : pending) {
      CorrTask& t = AwaitReport(done, reporter, tasks);
      t.row = row;
      Answer(go, t);
      pairsOut += n - 1 - row;
      ReportProgress(pairsOut, totalPairs);
    }
    for (uint64_t k = 0; k < running; ++k) {
      CorrTask& t = AwaitReport(done, reporter, tasks);
      t.workerId = 0;
      Answer(go, t);
    }
    pthread_mutex_unlock(&done.mutex);
  }
  for (uint64_t i = 0; i < T; ++i)
    if (started[i]) pthread_join(handles[i], nullptr);

  pthread_mutex_destroy(&go.mutex);
  pthread_mutex_destroy(&done.mutex);
  pthread_mutex_destroy(&reportLock);
  pthread_cond_destroy(&go.cond);
  pthread_cond_destroy(&done.cond);
  pthread_attr_destroy(&attr);
  delete[] started;
  delete[] handles;
  delete[] tasks;
  delete[] corrRows;
  FreeCorrLayout(layout);
  ReleaseGuarded(weightGuard);
  ReleaseGuarded(countGuard);
}

}  // namespace vantor
