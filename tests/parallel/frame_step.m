% One shrinkage step of the volume example on one frame, as a parallel worker runs it: shrink on the gradient and brevane on the second derivatives, every output, plus what the worker process saw.
%
% out = frame_step(f) returns {Z1, Z2, B1, ..., B7, info}: Z1 and Z2 from
% shrink of the periodic forward differences of f (threshold 0.05, 50
% directions), B1 to B7 every output of brevane of its second differences
% (threshold 0.04, 16 directions), and info, a struct with the worker's
% host name, process id, SHRINKAGE_NUM_THREADS as it saw it, and its
% thread count before its first call of this function and after this call.
%
% The threaded calls leave their pool's workers asleep, one pool per MEX
% file: after calls on T threads a process that started with `base`
% threads has base + 2 * (T - 1) (shrink's pool and brevane's).
function out = frame_step(f)
  persistent owner base
  if isempty(owner) || owner ~= getpid()
    % A forked worker inherits its parent's persistent variables: the count
    % is taken afresh in every process.
    owner = getpid();
    base = thread_count();
  end
  dx = f(:, [2:end 1]) - f;
  dy = f([2:end 1], :) - f;
  [z1, z2] = shrink(complex(dx), complex(dy), 0.05);
  dxx = f(:, [2:end 1]) + f(:, [end 1:end-1]) - 2 * f;
  dyy = f([2:end 1], :) + f([end 1:end-1], :) - 2 * f;
  dxy = dy(:, [2:end 1]) - dy;
  [b1, b2, b3, b4, b5, b6, b7] = brevane(complex(dxx), complex(dxy), complex(dyy), 0.04, 16);
  info = struct('host', gethostname(), 'pid', getpid(), 'setting', getenv('SHRINKAGE_NUM_THREADS'), ...
                'base', base, 'after', thread_count());
  out = {z1, z2, b1, b2, b3, b4, b5, b6, b7, info};
end

function count = thread_count()
  text = fileread('/proc/self/status');
  count = str2double(regexp(text, 'Threads:\s*(\d+)', 'tokens', 'once'){1});
end
