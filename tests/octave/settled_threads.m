function count = settled_threads(expected)
% The number of threads of this Octave process once it is `expected` (a joined thread may stay listed for a moment), or after 5 s; with no argument, the number now.
count = read_count();
if nargin < 1
  return;
end
for attempt = 1:500
  if count == expected
    return;
  end
  pause(0.01);
  count = read_count();
end
end

function count = read_count()
text = fileread('/proc/self/status');
count = str2double(regexp(text, 'Threads:\s*(\d+)', 'tokens', 'once'){1});
end
