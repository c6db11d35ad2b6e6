function [outputs, printed, ok, problem, assigned] = call_captured(f, nout, args)
% Calls f(args{:}) with nout outputs as [o1, ..., onout] = f(...), capturing what it prints; ok is false when the call or its assignment raised an error (problem holds the message); assigned(j) tells whether output j was set.
outputs = cell(1, nout);
assigned = false(1, nout);
ok = false;
problem = '';
% Explicit output lists: an assignment to a cs-list of cell elements does not
% report outputs that the function left unassigned.
names = sprintf('o%d,', 1:nout);
if nout == 0
  statement = 'f(args{:});';
else
  statement = ['[' names(1:end-1) '] = f(args{:});'];
end
printed = evalc(['try, ' statement ' ok = true; catch caught, problem = caught.message; end']);
for i = 1:nout
  name = sprintf('o%d', i);
  if exist(name, 'var')
    outputs{i} = eval(name);
    assigned(i) = true;
  end
end
end
