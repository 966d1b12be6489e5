/*
 * Implements a dense matrix stored as a vector of rows, with shapes checked before elements are
 * combined. Determinant, Cofactor and Minor call one another recursively, each level dropping one
 * row and column, and Inverse builds on them through Adjugate. The work grows factorially with the
 * size, so this suits only small matrices.
 */
#include "legacy/Matrix.h"

#include <cmath>

template <typename T>
Matrix<T>::Matrix(int rows, int columns) {
  // Returning early leaves both dimensions at 0, the state Empty and the shape checks rely on.
  if (rows <= 0 || columns <= 0) return;
  rows_storage_.assign(size_t(rows), std::vector<T>(size_t(columns), T(0)));
  rows_ = rows;
  columns_ = columns;
}

template <typename T>
void Matrix<T>::CheckIndex(int row, int column) const {
  if (row < 0 || column < 0 || row >= rows_ || column >= columns_) throw OperationException();
}

template <typename T>
void Matrix<T>::CheckSquare() const {
  if (Empty() || rows_ != columns_) throw OperationException();
}

template <typename T>
T& Matrix<T>::At(int row, int column) {
  CheckIndex(row, column);
  return rows_storage_[size_t(row)][size_t(column)];
}

template <typename T>
T Matrix<T>::At(int row, int column) const {
  CheckIndex(row, column);
  return rows_storage_[size_t(row)][size_t(column)];
}

template <typename T>
Matrix<T> Matrix<T>::Transpose() const {
  Matrix r(columns_, rows_);
  for (int i = 0; i < rows_; ++i)
    for (int j = 0; j < columns_; ++j) r.rows_storage_[size_t(j)][size_t(i)] = rows_storage_[size_t(i)][size_t(j)];
  return r;
}

template <typename T>
Matrix<T> Matrix<T>::Multiply(const Matrix& a, const Matrix& b) {
  if (a.Empty() || b.Empty() || a.columns_ != b.rows_) throw OperationException();
  Matrix r(a.rows_, b.columns_);
  for (int i = 0; i < a.rows_; ++i)
    for (int j = 0; j < b.columns_; ++j) {
      T sum = 0;
      for (int k = 0; k < a.columns_; ++k) sum += a.rows_storage_[size_t(i)][size_t(k)] * b.rows_storage_[size_t(k)][size_t(j)];
      r.rows_storage_[size_t(i)][size_t(j)] = sum;
    }
  return r;
}

template <typename T>
Matrix<T> Matrix<T>::Scale(T s) const {
  Matrix r = *this;
  for (auto& row : r.rows_storage_)
    for (T& v : row) v *= s;
  return r;
}

template <typename T>
T Matrix<T>::Determinant() const {
  CheckSquare();
  if (rows_ == 1) return rows_storage_[0][0];
  T det = 0;
  // Expands along the first row: for rows (1, 2) and (3, 4) this is 1 * 4 + 2 * (-3) = -2, the
  // sign coming from Cofactor.
  for (int j = 0; j < columns_; ++j) det += rows_storage_[0][size_t(j)] * Cofactor(0, j);
  return det;
}

template <typename T>
Matrix<T> Matrix<T>::Minor(int row, int column) const {
  CheckIndex(row, column);
  Matrix r(rows_ - 1, columns_ - 1);
  // ri and rj advance only past kept rows and columns, closing the gap. For a 1 x 1 matrix nothing
  // is kept and r is empty.
  for (int i = 0, ri = 0; i < rows_; ++i) {
    if (i == row) continue;
    for (int j = 0, rj = 0; j < columns_; ++j) {
      if (j == column) continue;
      r.rows_storage_[size_t(ri)][size_t(rj++)] = rows_storage_[size_t(i)][size_t(j)];
    }
    ++ri;
  }
  return r;
}

template <typename T>
T Matrix<T>::Cofactor(int row, int column) const {
  CheckSquare();
  CheckIndex(row, column);
  // The minor of a 1 x 1 matrix is empty; its determinant is 1 by convention.
  const T minor = rows_ == 1 ? T(1) : Minor(row, column).Determinant();
  return (row + column) % 2 ? -minor : minor;
}

template <typename T>
Matrix<T> Matrix<T>::Adjugate() const {
  CheckSquare();
  Matrix r(rows_, columns_);
  // The cofactor of (i, j) is stored at (j, i), because the adjugate is the transposed cofactor
  // matrix.
  for (int i = 0; i < rows_; ++i)
    for (int j = 0; j < columns_; ++j) r.rows_storage_[size_t(j)][size_t(i)] = Cofactor(i, j);
  return r;
}

template <typename T>
Matrix<T> Matrix<T>::Inverse() const {
  CheckSquare();
  const T det = Determinant();
  // Only a determinant of exactly 0 counts as singular; a tiny one is still divided by.
  if (det == 0) throw InverseException();
  return Adjugate().Scale(T(1) / det);
}

template <typename T>
T Matrix<T>::Norm() const {
  if (Empty()) return 0;
  if (rows_ != 1 && columns_ != 1) throw OperationException();
  T sum = 0;
  for (const auto& row : rows_storage_)
    for (T v : row) sum += v * v;
  return std::sqrt(sum);
}

template <typename T>
Matrix<T> Matrix<T>::Normalise(T* norm) const {
  const T n = Norm();
  if (n == 0) throw OperationException();
  // Written after the zero check, so the caller's value stays unchanged when this throws.
  if (norm) *norm = n;
  return Scale(T(1) / n);
}

// The definitions live in this source file, so the element type must be instantiated here,
// matching the header's extern declaration.
template class Matrix<float>;
