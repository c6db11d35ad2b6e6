% The four functions as the Octave tests call them: the two fixed messages and, per function, its argument and output counts, valid scalars and own usage.
%
% functions has one row per function: name, matrix arguments, valid scalar
% arguments, outputs, matrix outputs, own usage.
function [functions, complex_message, count_message] = function_table()
  complex_message = 'Expects complex inputs; expects [Z1,Z2] = shrink(Acmplx,Bcmplx,lambdascalar)';
  count_message = 'Incorrect number of arguments; expects [Z1,Z2] = shrink(Acmplx,Bcmplx,lambdascalar)';
  functions = {
    'shrink',  2, {0.4},             2,  2, '[Z1,Z2] = shrink(Acmplx,Bcmplx,lambdascalar)'
    'brevane', 3, {0.4, 8},          7,  6, '[Z1,Z2,Z3,P1,P2,P3,T] = brevane(X1cmplx,X2cmplx,X3cmplx,lambdascalar,nscalar)'
    'corbiel', 3, {0.4, 1, -0.5, 8}, 6,  6, '[Z1,Z2,Z3,P1,P2,P3] = corbiel(X1cmplx,X2cmplx,X3cmplx,lambdascalar,ascalar,bscalar,nscalar)'
    'tamzolt', 4, {0.4, 9},          10, 8, '[Z1,Z2,Z3,Z4,P1,P2,P3,P4,T,J] = tamzolt(X1cmplx,X2cmplx,X3cmplx,X4cmplx,lambdascalar,nscalar)'
  };
end
