% The worker pool of the threaded functions as GNU Octave loads, clears and forks them, in the complex form SHRINKAGE_OCTAVE_FORM names.
%
% A threaded call starts the file's workers; `clear NAME`, `clear
% functions` (`clear -f`) and `clear all` run the shutdown the file
% registered with mexAtExit, which joins them (the process's thread count
% is back where it was) before Octave unmaps the file; the next call starts
% a new pool with the same bits. (In Octave `clear mex` clears a variable
% named mex and leaves the file loaded: the calls after it keep their
% pool.) Octave exits with the last pool alive. A child made by fork, which has none of its parent's workers, must
% get the same bits from its first call, and the parent's next call too.
addpath(getenv('SHRINKAGE_OCTAVE_TEST_DIR'));
setup_test();
randn('state', 11);

setenv('SHRINKAGE_NUM_THREADS', '4');
X = {complex(randn(200, 201), randn(200, 201)), complex(randn(200, 201), randn(200, 201)), ...
     complex(randn(200, 201), randn(200, 201))};
before = settled_threads();
[Z1, Z2, Z3, P1, P2, P3, T] = brevane(X{:}, 0.6, 50);
first = {Z1, Z2, Z3, P1, P2, P3, T};
expect_true(settled_threads(before + 3) == before + 3, 'a call on 4 threads starts 3 workers (%d -> %d)', ...
            before, settled_threads());
for how = {'clear brevane', 'clear functions', 'clear -f'}
  [Z1, Z2, Z3, P1, P2, P3, T] = brevane(X{:}, 0.6, 50);
  expect_true(isequal(bits_of(Z1), bits_of(first{1})) && isequal(bits_of(T), bits_of(first{7})), ...
              'same bits before %s', how{1});
  pause(0.05);  % the workers are asleep, not spinning
  eval([how{1} ';']);
  expect_true(settled_threads(before) == before, '%s joins every worker (%d threads, %d before)', how{1}, ...
              settled_threads(), before);
end
% clear all also takes this script's variables, functions and the failure
% count: the count waits in the environment meanwhile.
brevane(X{:}, 0.6, 50);
global SHRINKAGE_TEST_FAILURES
setenv('SHRINKAGE_POOL_TEST_FAILURES', num2str(SHRINKAGE_TEST_FAILURES + 0));
setenv('SHRINKAGE_POOL_TEST_BEFORE', num2str(before));
pause(0.05);
clear all
global SHRINKAGE_TEST_FAILURES
SHRINKAGE_TEST_FAILURES = str2double(getenv('SHRINKAGE_POOL_TEST_FAILURES'));
addpath(getenv('SHRINKAGE_OCTAVE_TEST_DIR'));
before = str2double(getenv('SHRINKAGE_POOL_TEST_BEFORE'));
now_threads = settled_threads(before);
expect_true(now_threads == before, 'clear all joins every worker (%d threads, %d before)', now_threads, before);
randn('state', 11);
X = {complex(randn(200, 201), randn(200, 201)), complex(randn(200, 201), randn(200, 201)), ...
     complex(randn(200, 201), randn(200, 201))};
% The reference on the calling thread alone, then the threaded call.
setenv('SHRINKAGE_NUM_THREADS', '1');
[Z1, Z2, Z3, P1, P2, P3, T] = brevane(X{:}, 0.6, 50);
first = {Z1, Z2, Z3, P1, P2, P3, T};
setenv('SHRINKAGE_NUM_THREADS', '4');
[Z1, Z2, Z3, P1, P2, P3, T] = brevane(X{:}, 0.6, 50);
expect_true(isequal(bits_of(Z1), bits_of(first{1})) && isequal(bits_of(T), bits_of(first{7})), ...
            'same bits after clear all');
clear mex
for call = 1:50
  [Z1, ~, ~, ~, ~, ~, T] = brevane(X{:}, 0.6, 50);
end
expect_true(isequal(bits_of(Z1), bits_of(first{1})) && isequal(bits_of(T), bits_of(first{7})), ...
            'same bits after many calls');

pid = fork();
if pid == 0
  [Z1, Z2, Z3, P1, P2, P3, T] = brevane(X{:}, 0.6, 50);
  same = isequal(bits_of(Z1), bits_of(first{1})) && isequal(bits_of(P3), bits_of(first{6})) && ...
         isequal(bits_of(T), bits_of(first{7}));
  [Z1, ~, ~, ~, ~, ~, T] = brevane(X{:}, 0.6, 50);
  same = same && isequal(bits_of(Z1), bits_of(first{1})) && isequal(bits_of(T), bits_of(first{7}));
  exit(~same);
end
[~, status] = waitpid(pid);
expect_true(WIFEXITED(status) && WEXITSTATUS(status) == 0, 'the forked child''s calls give the same bits');
[Z1, Z2, Z3, P1, P2, P3, T] = brevane(X{:}, 0.6, 50);
expect_true(isequal(bits_of(Z1), bits_of(first{1})) && isequal(bits_of(T), bits_of(first{7})), ...
            'the parent''s call after the fork');
finish_test('test_pool');
